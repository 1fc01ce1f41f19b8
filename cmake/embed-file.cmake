# Writes a C++ source that holds a file's bytes, for data the program carries inside itself.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=main/x.hpp -DFUNCTION=name -P embed-file.cmake
# The source defines zel_launcher::FUNCTION(), which returns the bytes as a span; HEADER
# declares it.
foreach(var INPUT OUTPUT HEADER FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed-file.cmake: ${var} is not set")
  endif()
endforeach()
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
# Twenty bytes a line: "0x41,0x42,...".
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 20 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${name} by embed-file.cmake; do not edit.
#include \"${HEADER}\"

namespace zel_launcher {
namespace {
constexpr unsigned char kBytes[${size}] = {
${bytes}
};
}  // namespace

std::span<const unsigned char> ${FUNCTION}() {
    return kBytes;
}

}  // namespace zel_launcher
")
# Only a changed source is compiled again.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
