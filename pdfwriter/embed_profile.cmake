# Turns the sRGB colour profile into a C++ source file at configure time, so the library
# carries its output-intent profile and does not depend on where it is installed.
function(quorvane_embed_profile profile out_file)
  if(NOT EXISTS "${profile}")
    message(FATAL_ERROR "sRGB profile not found: ${profile} (Debian package icc-profiles-free)")
  endif()
  file(READ "${profile}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # PDF/A-1 output intents need an ICC version 2 profile.
  string(SUBSTRING "${hex}" 16 2 major)
  string(SUBSTRING "${hex}" 72 8 signature)
  if(NOT major STREQUAL "02" OR NOT signature STREQUAL "61637370")
    message(FATAL_ERROR "${profile} is not an ICC version 2 profile")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  file(CONFIGURE OUTPUT "${out_file}" CONTENT
"// Generated from @profile@; do not edit.
#include \"pdfwriter/srgb_profile.h\"

namespace pdfwriter {
namespace {
const unsigned char kProfile[@size@] = {
@bytes@
};
}  // namespace

std::span<const unsigned char> SrgbProfile() { return kProfile; }

}  // namespace pdfwriter
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${profile}")
endfunction()
