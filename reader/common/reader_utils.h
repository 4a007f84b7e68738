#pragma once
// Free helpers that every part of the reader uses: paths, skin picture lookups, rectangles
// and distances, the Catmull-Rom curve of stroke annotations, text helpers, the product
// version and the encoder lookup. Text is UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "companions/common/companion_utils.h"
#include "platform/process.h"

#ifndef QUORVANE_WIN_TYPES
#define QUORVANE_WIN_TYPES
struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RECT&) const = default;
};
struct POINT {
    int x = 0, y = 0;
    bool operator==(const POINT&) const = default;
};
#endif

// The program folder and file existence are the platform's, shared with the companions.
using platform::FileExists;
using platform::GetModuleFolder;
// The private work folder of this process (made on first use); false when it cannot be made
// or is longer than `size` - 1 bytes.
bool GetWorkFolder(std::string& out, size_t size = 4096);

// Fixed answers on this system: the modern line, never the 9x line.
bool IsVistaOrLater();
bool IsWindows98OrMe();

// kReaderWindowClass and FindReaderWindow come from the companions' common part, which the
// launcher and the updater find the reader with.

// The system's text for the last error (errno), and string 61452 formatted with it.
std::string FormatLastError();
std::string LastErrorBoxText();

// Path of picture resource `id` of a type ("PNG", "JPEG") in the active language library:
// bitmaps/<id>.png or .jpg; empty when missing.
std::string ImageResourcePath(int id, const std::string& type);

void RectToXYWH(const RECT& src, RECT& dst);
void XYWHToRect(const RECT& src, RECT& dst);
double PointDistance(int x1, int y1, int x2, int y2);
// A scaled coordinate as an int: truncated toward zero like a cast, but held at the ends of
// the int range (a tiny ratio or a huge zoom) and 0 for NaN, where a cast is undefined.
int ClampToInt(double value);
float DistanceToRect(POINT pt, const RECT& rc, bool toCentre);
double CatmullRomPoint(double p0, double p1, double p2, double p3, double t);
// Writes (n - 3) * steps + 1 samples into out (nothing for n < 4); returns the count written.
size_t SampleCatmullRom(const double* values, size_t n, int steps, std::vector<double>& out);

// Version of this program (the build's version).
std::string GetProductVersion();
// Index of our encoder for a MIME type ("image/bmp", "image/jpeg", "image/png"; exact
// match), -1 when there is none.
int GetEncoderClsid(const std::string& mime);
// The text in the legacy code page with two zero bytes after it; empty when the text cannot
// be converted or converts to nothing.
std::vector<char> CStringToAnsi(const std::string& text);
// Byte index of the last occurrence, -1 when none (an empty pattern gives the text's length).
int FindLastSubstring(const std::string& text, const std::string& pattern);

// Skin lookups: a path, or one of the markers below.
inline constexpr const char* kDefaultCover = "DEFAULT_COVER";
inline constexpr const char* kDefaultBg = "DEFAULT_BG";
inline constexpr const char* kNoBg = "NO_BG";
inline constexpr const char* kNotExist = "NOT_EXIST";
// kind 0 "1p_front", 1 "1p_back", 2 "2p_front", 3 "2p_back"; others add nothing. Skin files
// are found whatever the case of their names ("WOOD" finds "BookcoverWood1p_front.jpg").
std::string GetCoverFilePath(const std::string& skinName, int kind);
std::string GetBackgroundFilePath(const std::string& skinName);
// The path of the file of `folder` named `name` without regard to the case of ASCII letters
// (the exact name first); empty when there is none.
std::string FindFileIgnoringCase(const std::string& folder, const std::string& name);
// A skin name that stays inside its skin folder: no separators, no "..", no zero byte.
bool SafeSkinName(const std::string& name);

// `address` as a plain web address: "http://" put before it when it names no scheme. Empty
// when it is empty or no plain web address (a scheme other than http or https, no host,
// spaces or control characters).
std::string PlainWebAddress(const std::string& address);

// The publisher's feedback page for a book: `address` ("http://" put before it when it names
// no scheme) followed by "/feedback.asp?bookguid=" and the book's id, escaped so that it stays
// one query value. Empty when either is empty, or the address is not a plain web address (a
// scheme other than http or https, spaces or control characters).
std::string FeedbackPageUrl(const std::string& address, const std::string& documentId);

// A book's name or path as a menu item's label: readable text (see DisplayText), and "&"
// doubled, which a menu would otherwise take for the mark of the next letter.
std::string MenuItemText(const std::string& name);
