/*
 * Turns raw seconds and byte counts into the figures and texts of the update's progress display.
 * ComputeProgress yields per-mille values and a time estimate as numbers, while the formatters
 * make text from numbers, CurrentFileText through FormatGrouped. The functions keep no state
 * between calls, so their order is free.
 */
#include "companions/common/update_progress.h"

#include <cstdio>

std::string FormatDuration(int64_t s, const std::string units[4]) {
    // Each unit drops what the larger ones hold: 90061 seconds give 1 day, 25 - 24 = 1 hour, 1501
    // - 1500 = 1 minute and 1 second.
    const int64_t days = s / 86400, hours = s / 3600 - 24 * days, minutes = s / 60 - 60 * (s / 3600),
                  seconds = s - 60 * (s / 60);
    auto part = [&](int64_t value, int unit) { return std::to_string(value) + units[unit]; };
    std::string text;
    if (days >= 1)
        text = part(days, 0) + " " + part(hours, 1) + " " + part(minutes, 2) + " " + part(seconds, 3);
    else if (hours >= 1)
        text = part(hours, 1) + " " + part(minutes, 2) + " " + part(seconds, 3);
    else if (minutes < 1)
        text = part(seconds, 3);
    else
        text = part(minutes, 2) + " " + part(seconds, 3);
    constexpr size_t kMax = 255;  // a buffer of 256 bytes with its terminating zero
    if (text.size() > kMax) {
        // Stepping back over UTF-8 continuation bytes puts the cut in front of a whole character.
        // Reading text[255] is valid because the text is longer than that.
        size_t n = kMax;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text.resize(n);
    }
    return text;
}

std::string FormatGrouped(int64_t value) {
    const bool negative = value < 0;
    // Negating as unsigned also works for the lowest int64_t, whose positive value does not fit
    // the signed type.
    std::string digits = std::to_string(negative ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // 1234567 gets its commas before indexes 1 and 4, where 6 and 3 digits are left.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string FormatByteSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // A figure of 1000 or more is shown in the next unit, so three digits always suffice.
    while (value >= 1000.0 && unit < 5) {
        // 1024000 bytes are exactly 1000 KB, so they become 0.976 MB and print as "0.97 MB".
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // Three significant digits, cut rather than rounded.
    if (value >= 100.0) std::snprintf(text, sizeof text, "%d %s", static_cast<int>(value), kUnits[unit]);
    else if (value >= 10.0)
        std::snprintf(text, sizeof text, "%d.%d %s", static_cast<int>(value), static_cast<int>(value * 10) % 10,
                      kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%d.%02d %s", static_cast<int>(value), static_cast<int>(value * 100) % 100,
                      kUnits[unit]);
    return text;
}

ProgressFigures ComputeProgress(uint64_t received, uint64_t size, uint64_t finishedBefore, uint64_t total,
                                int64_t elapsed) {
    ProgressFigures f;
    const float current = size ? static_cast<float>(received) / static_cast<float>(size) * 1000.0f : 0.0f;
    const float whole =
        total ? static_cast<float>(finishedBefore + received) / static_cast<float>(total) * 1000.0f : 0.0f;
    f.currentPerMille = static_cast<int>(current);
    f.totalPerMille = static_cast<int>(whole);
    // 30 seconds at 250 per mille give an estimate of 120; without progress it stays 0 rather than
    // dividing by zero.
    f.estimateSeconds = whole > 0.0f ? static_cast<int64_t>(static_cast<float>(elapsed) / (whole / 1000.0f)) : 0;
    f.remainingSeconds = f.estimateSeconds - elapsed;
    if (f.remainingSeconds < 0) f.remainingSeconds = 0;
    // Those 90 seconds left become 91, but the added second never lifts the remainder above the
    // estimate.
    if (f.remainingSeconds + 1 <= f.estimateSeconds) f.remainingSeconds += 1;
    return f;
}

std::string CurrentFileText(uint64_t received, uint64_t size) {
    return FormatGrouped(static_cast<int64_t>(received / 1024)) + " KB / " +
           FormatGrouped(static_cast<int64_t>(size / 1024)) + " KB";
}

std::string ManualSetupParameters(int mode, bool installMode, const std::string& readerUrl,
                                  const std::string& publisherUrl, bool noSpace) {
    // An unknown mode returns empty text even when noSpace is set.
    const std::string reason = noSpace ? "reason:nospace|" : "";
    if (mode >= 0 && mode <= 2)
        return "filename:" + readerUrl + "|appname:reader|" + (installMode ? "mode:install|" : "mode:update|") + reason;
    if (mode == 3) return "filename:" + publisherUrl + "|appname:publisher|mode:update|" + reason;
    return std::string();
}
