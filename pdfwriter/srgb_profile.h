// The sRGB IEC61966-2.1 colour profile (ICC version 2) built into the library for the
// output intent.
#pragma once

#include <span>

namespace pdfwriter {

std::span<const unsigned char> SrgbProfile();

}  // namespace pdfwriter
