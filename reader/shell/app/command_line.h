#pragma once
// The reader's command line and the hand-over of one to a running reader: the launch token,
// the switch grammar, the copy-data text and the start's show
// state. Pure functions; the application applies their results.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/command_text.h"

constexpr const char* kLaunchToken = "quorvanereader";
constexpr uint64_t COPYDATA_COMMAND_LINE = platform::kCopyDataCommandLine;
constexpr uint64_t COPYDATA_PROBE = 2313;
using platform::kCopyDataMaxChars;

// What a command line or a hand-over asks for.
struct CommandRequest {
    std::string path;
    int page = -1;  // 1-based; -1 none
    std::string word;
    std::string title;
    bool openLast = false;
    bool cut = false;  // a hand-over's text ran on past 999 characters: the path is cut short
};

// argv[1] holds the launch token (case-sensitive, anywhere in the argument).
bool HasLaunchToken(const std::vector<std::string>& argv);
// argv[2] is "toggle_flatleaf" (any case): documents handed over from the 3D reader.
bool IsToggleFlatleaf(const std::vector<std::string>& argv);

// The command line after the program name as one text, as the grammar reads it back.
using platform::JoinCommandLine;

// The switch grammar. A "/" starts a switch only for the keys FILE, PAGE, WORD, TITLE and
// OPENLASTKVR; anything else is a path. commandLineForm: the reader's own command line
// (OPENLASTKVR counts); otherwise a handed-over text (OPENLASTKVR is skipped).
CommandRequest ParseSwitches(std::string text, bool commandLineForm);
// The reader's own command line (argv[2] on) in the command-line form.
CommandRequest ParseCommandLine(const std::vector<std::string>& argv);

// The copy-data payload of a hand-over: the UTF-16LE text and a terminator; nothing for a
// text over 999 characters.
using platform::MakeCopyDataCommandLine;
// The receiving side: at most min(bytes / 2 - 1, 999) units, a leading token, then a leading
// "update" and a leading "@test" (the launcher's test mode, any case) dropped, parsed in the
// hand-over form. Escaped bytes (see platform::BytesToUtf16Escaped) come back as bytes. A
// text with more units and no terminator among the first 999 is marked cut.
CommandRequest ParseCopyDataCommandLine(const uint8_t* data, size_t size);

// True when the path ends in ".kvr" (any case).
bool IsKvrPath(const std::string& path);

enum class StartShow { Normal, Maximised, Minimised };
// By equality: 0x01000000 maximised, 0x20000000 minimised, anything else normal.
StartShow ShowStateFromWndStatus(int status);

// The 3D hand-over block read by the reader: u16 N, then N UTF-16LE units of paths each
// followed by "//". N is never read past the block. The text after the last "//" is no path.
std::vector<std::string> ReadToggleBlock(const uint8_t* block, size_t size);
// The block the reader writes for the 3D reader: u32 window token, u16 N, the paths each
// followed by "//". Whole paths only, as many as fit `capacity` bytes.
std::vector<uint8_t> MakeToggleBlock(uint32_t window, const std::vector<std::string>& paths,
                                     size_t capacity = 65536);
