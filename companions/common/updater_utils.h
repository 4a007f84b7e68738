#pragma once
// Small services the updater's parts share: the split of its command line, folder creation,
// the system answers its decisions read, and the product version our programs carry.
#include <string>
#include <vector>

// The updater's command line holds quoted tokens, each opened by `"@`: "@cmd=...", "@app=...",
// "@install", "@test". Each token comes without its opening quote and without its closing
// one (trailing blanks go first). A `"@` just after "/WORD=" (any case) opens a quoted search
// word inside the token rather than the next token. No separator: no tokens.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Creates the folder and every missing folder above it ("/" separated). True when the path
// is a folder afterwards.
bool CreateFolderChain(const std::string& path);

// The system tests of the updater's decisions: always the modern line; the "later" line is
// "the updater runs with administrator rights" (effective uid 0), logged as "more vista".
// (The reader answers its own IsVistaOrLater differently, so these keep to their namespace.)
namespace updater {
bool IsNT4OrLater();
bool IsVistaOrLater();
}  // namespace updater

// A copy of the text, kept for callers that held on to a buffer of their own.
std::string DupCStringBuffer(const std::string& text);

// The product version our programs carry in their ".note.quorvane.version" note, read from
// the ELF file without running it: at most 255 bytes, empty when the file has none (or is
// no ELF file).
std::string GetFileVersionString(const std::string& path);
// The running program's own version.
std::string GetOwnVersionString();

// Name and type of the version note.
constexpr const char* kVersionNoteSection = ".note.quorvane.version";
constexpr const char* kVersionNoteOwner = "Quorvane";
constexpr unsigned kVersionNoteType = 1;
