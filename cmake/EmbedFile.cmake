# cmake -DINPUT=file -DOUTPUT=file.cc -DSYMBOL=name -P EmbedFile.cmake
# Writes a C++ source that defines `extern const std::string_view viva::embedded::SYMBOL`, holding
# INPUT's bytes, so that the program carries the file and needs no copy of it at run time.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} by cmake/EmbedFile.cmake; do not edit.\n"
  "#include <string_view>\n"
  "namespace viva::embedded {\n"
  "namespace {\nconst char kBytes[] = {${bytes} '\\0'};\n}\n"
  "extern const std::string_view ${SYMBOL}(kBytes, ${size});\n"
  "}  // namespace viva::embedded\n")
