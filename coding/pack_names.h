// Code page of entry names in pack files.
//
// Pack files made by the disk-file packer carry their entry names in a legacy code page; which
// one is a process-wide setting, chosen once by the program (Korean CP949 by default, CP1252
// for the English product). Names are UTF-8 everywhere else.
#pragma once

#include <string>

enum class PackNameCodePage { Cp949, Cp1252 };

void SetPackNameCodePage(PackNameCodePage page);
PackNameCodePage GetPackNameCodePage();

namespace tarnquile_internal {

// UTF-8 to the pack code page and back; false when a character has no equivalent or the input
// is not valid in its encoding.
bool NameToPackCodePage(const std::string& utf8, std::string& out);
bool NameFromPackCodePage(const std::string& bytes, std::string& utf8);

}  // namespace tarnquile_internal
