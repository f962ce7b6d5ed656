# viva_add_library(NAME [DEPS lib...]): one static library of the .cc files in the calling folder.
function(viva_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# viva_add_test(NAME [LIBS lib...]): one GoogleTest program of the .cc files in the calling folder,
# its tests registered with ctest one by one. The program runs in its build folder, and knows the
# sample photos' folder as VIVA_CORPUS_DIR and the source tree as VIVA_SOURCE_DIR.
function(viva_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} viva_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VIVA_CORPUS_DIR="${VIVA_CORPUS_DIR}"
    VIVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VIVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # A cross-built program is listed when ctest starts, through the emulator (wine), not at build
  # time: the build then needs no wine, and one wine start is not paid per build of a test program.
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_MODE PRE_TEST)
  else()
    set(discovery)
  endif()
  gtest_discover_tests(${name} ${discovery} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()

# viva_shared_object_name(LIBRARY OUT): the name a shared library is loaded by (its SONAME, read
# with objdump; libzip.so.4 for /usr/lib/x86_64-linux-gnu/libzip.so), for a library that is
# loaded when first needed instead of linked.
function(viva_shared_object_name library out)
  set(objdump "${CMAKE_OBJDUMP}")
  if(NOT objdump)
    find_program(VIVA_OBJDUMP objdump REQUIRED)
    set(objdump "${VIVA_OBJDUMP}")
  endif()
  execute_process(COMMAND "${objdump}" -p "${library}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed OR NOT dump MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "cannot read the shared object name of ${library}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# viva_test_uses_libzip(TARGET): a test program that writes zip files (KMZ fixtures) with libzip,
# linked as usual (viva itself loads it only when it opens a KMZ). Nothing on Windows, where Debian
# has no libzip and a KMZ is refused.
function(viva_test_uses_libzip target)
  if(WIN32)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TEST_LIBZIP REQUIRED IMPORTED_TARGET libzip)
  target_link_libraries(${target} PRIVATE PkgConfig::TEST_LIBZIP)
  target_compile_definitions(${target} PRIVATE VIVA_HAVE_LIBZIP=1)
endfunction()

# viva_embed_file(TARGET FILE SYMBOL): builds FILE's bytes into TARGET as
# `viva::embedded::SYMBOL` (a std::string_view; cmake/EmbedFile.cmake), remade when FILE changes.
function(viva_embed_file target file symbol)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cc")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
