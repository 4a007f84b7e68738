#pragma once
// The decisions of the export dialogs without windows: which pages the options name, the
// largest-side number, the two image size dialogs' arithmetic and checks, the export's item
// and step counts and the names of the files it writes.
#include <cstdint>
#include <string>
#include <vector>

// Export kinds in the order of the format choice.
enum ExportFormat { kExportJpeg = 0, kExportBmp = 1, kExportPng = 2, kExportPdf = 3, kExportPackage = 4 };

// The page options of the export options dialog.
enum class ExportPageChoice { All, Current, Range };

// The pages to export, counted from 1, in the order produced; false when the dialog must stay
// open (a range text that is empty, "0", holds a character other than digits, commas and
// hyphens - blanks included - is refused by the page-list rules or names no page).
// `current` counts from 1 (0: the view shows the front cover). In a spread the current page
// stands for its pair: current - 1, then current, each when it is a page of the book (the
// first spread thus gives 0, the front cover's place).
bool ChooseExportPages(ExportPageChoice choice, const std::string& rangeText, int total, int current, bool spread,
                       std::vector<int>& pages);

// The current-page option can be chosen only when the view shows a page of the book.
inline bool CurrentPageChoosable(int current, int total) { return current >= 1 && current <= total; }

// The largest image side of a package: a whole number of 0 to 10240 and nothing else.
constexpr int kLargestSideLimit = 10240;
bool ReadLargestSide(const std::string& text, int& number);

// The integer value of a typed size or page: its leading digits with an optional minus, 0
// when there are none (saturated, never overflowing).
int IntegerValue(const std::string& text);

// The other side of a picture whose `typed` side was typed, the ratio of the full sides kept
// (computed in floating point, truncated); 0 for a typed 0 or an unknown full side.
int OtherSide(int typed, int typedFull, int otherFull);
// The same with the ratio in single precision, as the page image dialog takes it.
int OtherSideSingle(int typed, int typedFull, int otherFull);

// Whether the system reports memory available for a 32-bit picture of w x h (4 bytes a
// pixel); `available` 0 means the system did not say, which does not refuse.
bool PictureFitsInMemory(int64_t width, int64_t height, int64_t available);

// The OK of the smaller-size dialog shown when a page does not decode at its full size.
enum class ImageSizeVerdict { Ok, Empty /* 61625 */, Refused /* 61624 */ };
ImageSizeVerdict CheckImageSize(const std::string& widthText, const std::string& heightText, int fullWidth,
                                int fullHeight, int64_t available, int& width, int& height);

// The OK of the page image dialog. `currentPage` true: the current page (page -5).
enum class PageImageVerdict { Ok, BadPage /* 61556 */, BadSize /* 61624 */ };
constexpr int kCurrentPageChoice = -5;
PageImageVerdict CheckPageImage(bool currentPage, const std::string& pageText, int total,
                                const std::string& widthText, const std::string& heightText, int64_t available,
                                int& page, int& width, int& height);

// Items (pages, then 2 covers or 3 with the book's own cover pages) and progress steps (a PDF
// counts every item twice, once as a picture and once as a PDF page, less the side cover it
// leaves out).
struct ExportCounts {
    int items = 0;
    int steps = 0;
};
ExportCounts CountExport(int pages, bool covers, bool hasCoverPages, int format);
// 100 x count / steps, never more than 100.
int ExportPercent(int count, int steps);

// The extension of a picture format (".jpg" for JPEG and the PDF's pictures).
const char* ExportExtension(int format);
// "<folder>/<base><page %04d><ext>" and "<folder>/<base>_FrontCover<ext>" (kind 0 front,
// 1 side, 2 back).
std::string ExportPagePath(const std::string& folder, const std::string& base, int page, int format);
std::string ExportCoverPath(const std::string& folder, const std::string& base, int kind, int format);
