/*
 * Turns the choices and typed text of an export into checked numbers, and works out the progress
 * steps and file names that go with them. The functions keep no state between calls: results come
 * back by value or through reference parameters. The size checks read text with IntegerValue,
 * which never fails, so bad text shows up as a number out of range. They then ask
 * PictureFitsInMemory about the result.
 */
#include "reader/export/export_rules.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "reader/document/page_range.h"

bool ChooseExportPages(ExportPageChoice choice, const std::string& rangeText, int total, int current, bool spread,
                       std::vector<int>& pages) {
    pages.clear();
    switch (choice) {
        case ExportPageChoice::All:
            for (int p = 1; p <= total; ++p) pages.push_back(p);
            return true;
        case ExportPageChoice::Current:
            if (!spread) {
                pages.push_back(current);
            } else {
                if (current >= 1 && current <= total) pages.push_back(current - 1);
                if (current - 1 >= 1 && current - 1 <= total) pages.push_back(current);
            }
            return true;
        case ExportPageChoice::Range:
            break;
    }
    // The shared page-list reader drops blanks; here a blank is refused like any other
    // stray character.
    if (rangeText.empty() || rangeText == "0" || rangeText.find_first_not_of("0123456789,-") != std::string::npos)
        return false;
    // The character test above lets through malformed lists such as "-,", so the parser has the
    // last word; clearing leaves a refused list empty whatever it had added.
    if (!ParsePageRange(rangeText, pages, total)) {
        pages.clear();
        return false;
    }
    // A list that parses but selects no page is refused too.
    return !pages.empty();
}

bool ReadLargestSide(const std::string& text, int& number) {
    // Five digits at most keep std::stoi within int, so it cannot throw. Leading zeros count:
    // "000800" is refused. On false, number keeps its old value.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int value = std::stoi(text);
    if (value > kLargestSideLimit) return false;
    number = value;
    return true;
}

int IntegerValue(const std::string& text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    long long v = 0;
    // Reading stops at the first non-digit, so "12a" gives 12 and "abc" gives 0. Capping after
    // each digit keeps v from overflowing however long the text is.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min<long long>(v * 10 + (text[i] - '0'), INT_MAX);
    return static_cast<int>(negative ? -v : v);
}

int OtherSide(int typed, int typedFull, int otherFull) {
    if (typed == 0 || typedFull <= 0) return 0;
    // Dividing as double keeps the fraction, and the cast drops what is left: 300 typed for a 600
    // x 800 picture gives 400.
    return static_cast<int>(static_cast<double>(typed) / typedFull * otherFull);
}

int OtherSideSingle(int typed, int typedFull, int otherFull) {
    if (typedFull <= 0) return 0;
    // The ratio is rounded to float before the multiplication, so the truncated result may differ
    // from OtherSide's.
    const float ratio = static_cast<float>(otherFull) / static_cast<float>(typedFull);
    return static_cast<int>(static_cast<float>(typed) * ratio);
}

bool PictureFitsInMemory(int64_t width, int64_t height, int64_t available) {
    if (width <= 0 || height <= 0) return false;
    // Zero or less means no known limit, so the size passes.
    if (available <= 0) return true;
    // Past 2^31 on a side the product alone could overflow; no such picture fits anyway.
    if (width > INT_MAX || height > INT_MAX) return false;
    // Dividing the limit avoids overflow from multiplying the product by 4. A 1000 x 1000 picture
    // needs 4000000 available.
    return width * height <= available / 4;
}

ImageSizeVerdict CheckImageSize(const std::string& widthText, const std::string& heightText, int fullWidth,
                                int fullHeight, int64_t available, int& width, int& height) {
    if (widthText.empty() || heightText.empty()) return ImageSizeVerdict::Empty;
    const int w = IntegerValue(widthText), h = IntegerValue(heightText);
    // Both sides must be strictly smaller than the full size. The outputs change only on Ok.
    if (w < 1 || h < 1 || w >= fullWidth || h >= fullHeight || !PictureFitsInMemory(w, h, available))
        return ImageSizeVerdict::Refused;
    width = w;
    height = h;
    return ImageSizeVerdict::Ok;
}

PageImageVerdict CheckPageImage(bool currentPage, const std::string& pageText, int total,
                                const std::string& widthText, const std::string& heightText, int64_t available,
                                int& page, int& width, int& height) {
    int chosen = kCurrentPageChoice;
    if (!currentPage) {
        chosen = IntegerValue(pageText);
        if (chosen < 1 || chosen > total) return PageImageVerdict::BadPage;
    }
    const int w = IntegerValue(widthText), h = IntegerValue(heightText);
    // Unlike CheckImageSize, this sets no upper bound from a full size, and empty text reads as 0,
    // hence BadSize.
    if (w < 1 || h < 1 || !PictureFitsInMemory(w, h, available)) return PageImageVerdict::BadSize;
    page = chosen;
    width = w;
    height = h;
    return PageImageVerdict::Ok;
}

ExportCounts CountExport(int pages, bool covers, bool hasCoverPages, int format) {
    ExportCounts c;
    c.items = pages + (covers ? (hasCoverPages ? 3 : 2) : 0);
    c.steps = c.items;
    // Ten pages with three covers make 13 items and 25 steps; without covers, 10 items and 20
    // steps.
    if (format == kExportPdf) c.steps = covers ? 2 * c.items - 1 : 2 * c.items;
    return c;
}

int ExportPercent(int count, int steps) {
    if (steps <= 0) return 100;
    // The long long product cannot overflow, and the division rounds down: 1 of 3 gives 33.
    return static_cast<int>(std::min<long long>(100LL * count / steps, 100));
}

const char* ExportExtension(int format) {
    switch (format) {
        case kExportBmp:
            return ".bmp";
        case kExportPng:
            return ".png";
        default:
            return ".jpg";
    }
}

std::string ExportPagePath(const std::string& folder, const std::string& base, int page, int format) {
    char number[16];
    // Page 7 becomes "0007", so names sort in page order up to 9999; larger numbers simply grow
    // longer.
    std::snprintf(number, sizeof number, "%04d", page);
    return folder + "/" + base + number + ExportExtension(format);
}

std::string ExportCoverPath(const std::string& folder, const std::string& base, int kind, int format) {
    static const char* const kNames[3] = {"_FrontCover", "_SideCover", "_BackCover"};
    // Clamping keeps the index inside the table: a kind of 5 gives "_BackCover".
    return folder + "/" + base + kNames[std::clamp(kind, 0, 2)] + ExportExtension(format);
}
