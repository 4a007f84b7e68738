#pragma once
// How long the user has read a book: the first reading time, the seconds read before this
// opening, the seconds spent on each page since the book was opened, and from these the time
// still needed and the day the book will be finished at the current pace. Times are 64-bit
// seconds since 1970 taken from an injected clock.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "doclib/kvr_records.h"

class CLBFObject;

// Seconds since 1970.
using ReadingClock = std::function<int64_t()>;
int64_t SystemReadingClock();

// The length of one estimate text in characters, and the buffer form's slot size.
constexpr size_t kEstimateTextChars = 99;
constexpr size_t kEstimateSlotChars = 100;

class CReadingTime {
public:
    explicit CReadingTime(ReadingClock clock = SystemReadingClock);

    int64_t Now() const { return m_clock(); }
    const ReadingClock& Clock() const { return m_clock; }

    // The open's reading-time step: the opening starts now; the book's record (null when it
    // has none) gives the first reading time, the seconds read and the page to resume at.
    // Returns that page (`frontCoverIndex` for a record without a first time, -1 without a
    // record); a stored page outside the book gives the front cover.
    int ReadRecord(const tagUserTimeInfo* record, int pageCount, int frontCoverIndex);

    // Charges the time since the current page was entered to `currentPage`, before the page
    // changes. Covers (-1, or not below the page count) are not charged.
    void AccumulatePageTime(int64_t now, int currentPage, int pageCount);
    // The book stops (or starts again) being the one the user reads: a book behind another
    // gains no seconds, neither in all nor on its page. Pausing charges the current page up
    // to now; the time paused is left out of both clocks when the book comes back.
    void SetPaused(bool paused, int64_t now, int currentPage, int pageCount);
    bool IsPaused() const { return m_bPaused; }
    // Adds a page's seconds read back from an annotation file; the first value wins.
    void AddPageTime(int page, int seconds);
    // One "<PageTime page= duration=/>" line per page, in the order pages were first left.
    std::string GetPageTimeXml() const;
    const std::vector<std::pair<int, int>>& PageTimes() const { return m_listPageTime; }

    void GetReadingTime(int64_t& firstRead, int64_t& secondsRead, int64_t& opened) const;
    // Replaces the first reading time and the seconds read (an annotation file's); the
    // document then goes to the file's page.
    void SetReadingTime(int64_t firstRead, int64_t secondsRead);
    // Seconds read before this opening plus the seconds of this opening (without the time
    // the book spent paused).
    int64_t SecondsReadNow() const;
    // Writes the reading-time record into the book with `currentPage` as its last page.
    // Without `flush` the record reaches the disk with the next flush of the book's file.
    bool SaveReadingTime(CLBFObject& book, int currentPage, bool flush = true) const;
    // Writes a zero record into the book at `path` (the open book when empty).
    static bool ResetTimeInfo(CLBFObject& book, const std::string& path);

    // Kind 0 the seconds read, 1 the seconds still needed, 2 the seconds until the expected
    // finish. False when there is no estimate; `forward` tells whether pages count forward
    // in the current view mode.
    bool GetReadingEstimate(int page, int kind, int64_t& seconds, int pageCount, bool forward) const;
    // The three texts the views show: time read, time still needed, the expected finish
    // date (each at most 99 characters).
    std::array<std::u16string, 3> FormatReadingEstimate(int page, int pageCount, bool forward) const;
    // The same texts at characters 0, 100 and 200 of `buffer` (size in bytes); nothing is
    // written past `sizeBytes`.
    void FormatReadingEstimate(int page, int pageCount, bool forward, char16_t* buffer, size_t sizeBytes) const;

    int m_nStartPage = -1;

private:
    ReadingClock m_clock;
    int64_t m_timeFirstRead;
    int64_t m_nSecondsRead = 0;
    int64_t m_timeOpened = 0;
    int64_t m_timePageEntered;
    bool m_bPaused = false;
    int64_t m_timePaused = 0;      // when the current pause began
    int64_t m_nPausedSeconds = 0;  // seconds of this opening's ended pauses
    // `now`, held at the start of a pause while one lasts.
    int64_t Counted(int64_t now) const { return m_bPaused ? std::min(now, m_timePaused) : now; }
    std::vector<std::pair<int, int>> m_listPageTime;
};

// A resource template with its %d (or %0Nd) fields filled in order; other % signs stay as
// they are, "%%" gives one.
std::string FormatResourceInts(const std::string& pattern, const std::vector<long long>& values);
