# Cross-compiles viva for 64-bit Windows with Debian's mingw-w64 (the posix thread model, whose
# std::thread and std::mutex the tests use). The programs are linked statically, the C++ and GCC
# runtimes and winpthread included, so that a .exe runs with nothing beside it; the tests run
# under wine (cmake/wine-run.sh), which ctest uses as the emulator of every cross-built program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VIVA_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VIVA_MINGW_PREFIX}-gcc-posix ${VIVA_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VIVA_MINGW_PREFIX}-g++-posix ${VIVA_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VIVA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VIVA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every cross-built program that ctest or a build step runs goes through wine, in a prefix of its
# own under the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
