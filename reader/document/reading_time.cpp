/*
 * Tracks the reading time of an open book and estimates from it what is still ahead. ReadRecord
 * starts the opening and must run before the times mean anything; AccumulatePageTime then charges
 * seconds to a page as it is left, and SetPaused keeps the time behind another book out of both
 * the page and the total. SecondsReadNow joins the stored seconds with those of this opening, and
 * both saving and the estimates build on it. The format methods turn the estimates into resource
 * texts.
 */
#include "reader/document/reading_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "doclib/lbf_object.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "res/resource_library.h"

namespace {

constexpr int64_t kInitialFirstRead = 1175385600;    // 2007-04-01, until a record is read
constexpr int64_t kInitialPageEntered = 1262304000;  // 2010-01-01, until the open sets it
constexpr int64_t kDay = 86400;

enum EstimateString {
    IDS_TIME_READ = 61536,
    IDS_TIME_LEFT = 61538,
    IDS_NO_FINISH_DATE = 61539,
    IDS_FINISH_DATE = 61540,
    IDS_NO_TIME_LEFT = 61541,
};

// Holds a 64-bit count of seconds at the ends of the int range, where a plain cast would change
// its value.
int ClampInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// At most `chars` UTF-16 units, never ending inside a surrogate pair.
std::u16string Cut(std::u16string text, size_t chars) {
    if (text.size() <= chars) return text;
    size_t cut = chars;
    // A high surrogate as the last unit kept would lose its partner, so it goes too: with a limit
    // of 99 and a high surrogate at index 98, 98 units remain.
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text.resize(cut);
    return text;
}

std::u16string Text(int id, const std::vector<long long>& values = {}) {
    return Cut(platform::Utf8ToUtf16(FormatResourceInts(res::LoadString(id), values)), kEstimateTextChars);
}

}  // namespace

int64_t SystemReadingClock() { return static_cast<int64_t>(std::time(nullptr)); }

// "%02d:%d" with 5 and 7 gives "05:7". A field with no value left, or a form not known here such
// as "%5d", is copied as it stands, so a template that doesn't fit its values cannot read past
// them.
std::string FormatResourceInts(const std::string& pattern, const std::vector<long long>& values) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %d or %0Nd with a single-digit width.
        size_t j = i + 1;
        int width = 0;
        if (j + 1 < pattern.size() && pattern[j] == '0' && pattern[j + 1] >= '1' && pattern[j + 1] <= '9') {
            width = pattern[j + 1] - '0';
            j += 2;
        }
        if (j < pattern.size() && pattern[j] == 'd' && next < values.size()) {
            char number[32];
            std::snprintf(number, sizeof number, "%0*lld", width, values[next++]);
            out += number;
            i = j;
            continue;
        }
        out += '%';
    }
    return out;
}

CReadingTime::CReadingTime(ReadingClock clock)
    : m_clock(clock ? std::move(clock) : ReadingClock(SystemReadingClock)),
      m_timeFirstRead(kInitialFirstRead),
      m_timePageEntered(kInitialPageEntered) {}

// The defaults for a book without a record are set first, so the early returns leave a consistent
// state: opened now, first read now, nothing read yet.
int CReadingTime::ReadRecord(const tagUserTimeInfo* record, int pageCount, int frontCoverIndex) {
    m_timeOpened = m_timePageEntered = Now();
    m_nSecondsRead = 0;
    m_nPausedSeconds = 0;
    m_timePaused = m_timeOpened;
    m_timeFirstRead = m_timeOpened;
    if (!record || record->present == 0) return m_nStartPage;
    if (record->firstTime == 0) {
        m_nStartPage = frontCoverIndex;
        return m_nStartPage;
    }
    m_timeFirstRead = record->firstTime;
    if (m_timeFirstRead > m_timeOpened) {
        // A first time in the future (a clock that was wrong) would make every pace negative.
        LogPrintf("first reading time %lld lies in the future; now taken", static_cast<long long>(m_timeFirstRead));
        m_timeFirstRead = m_timeOpened;
    }
    // A negative stored count is taken as 0, so it cannot shorten the total.
    m_nSecondsRead = std::max<int64_t>(0, record->readingSeconds);
    m_nStartPage = record->lastPage;
    // -1 is a valid stored page and is kept; pageCount itself is already outside.
    if (m_nStartPage < -1 || m_nStartPage >= pageCount) {
        LogPrintf("stored last page %d lies outside the book (%d pages)", m_nStartPage, pageCount);
        m_nStartPage = frontCoverIndex;
    }
    return m_nStartPage;
}

void CReadingTime::AccumulatePageTime(int64_t now, int currentPage, int pageCount) {
    LogPrintf("CurPage : %d\n", currentPage);
    // During a pause the time is held at the pause's start, so a page change then charges nothing
    // for the time paused.
    now = Counted(now);
    if (currentPage == -1 || currentPage >= pageCount || currentPage < -1) return;
    // A clock set back gives 0 seconds instead of taking time away from the page.
    const int seconds = ClampInt(std::max<int64_t>(0, now - m_timePageEntered));
    auto it = std::find_if(m_listPageTime.begin(), m_listPageTime.end(),
                           [currentPage](const std::pair<int, int>& e) { return e.first == currentPage; });
    if (it != m_listPageTime.end()) {
        it->second = ClampInt(static_cast<int64_t>(it->second) + seconds);
    } else {
        m_listPageTime.emplace_back(currentPage, seconds);
        LogPrintf("%dpage push duration : %d", currentPage, seconds);
    }
    m_timePageEntered = now;
}

void CReadingTime::SetPaused(bool paused, int64_t now, int currentPage, int pageCount) {
    // A repeated call with the same state must not move the start of the pause or add it twice.
    if (paused == m_bPaused) return;
    if (paused) {
        // Charged before m_bPaused is set, because Counted would otherwise hold `now` at the start
        // of an earlier pause.
        AccumulatePageTime(now, currentPage, pageCount);
        m_timePaused = now;
        m_bPaused = true;
        return;
    }
    // The clocks go on from where the pause stopped them.
    const int64_t pause = std::max<int64_t>(0, now - m_timePaused);
    m_nPausedSeconds += pause;
    // Entered at 100, paused at 130 and back at 200: the pause charged 30 seconds and moved the
    // entry to 130, and adding 70 makes the page count on from 200.
    m_timePageEntered += pause;
    m_bPaused = false;
}

void CReadingTime::AddPageTime(int page, int seconds) {
    LogPrintf("%dpage push duration : %d", page, seconds);
    for (const auto& e : m_listPageTime)
        if (e.first == page) return;
    m_listPageTime.emplace_back(page, seconds);
}

std::string CReadingTime::GetPageTimeXml() const {
    std::string xml;
    char line[96];
    for (const auto& [page, seconds] : m_listPageTime) {
        std::snprintf(line, sizeof line, "\t\t<PageTime page=\"%d\" duration=\"%d\"/>\n", page, seconds);
        xml += line;
    }
    return xml;
}

void CReadingTime::GetReadingTime(int64_t& firstRead, int64_t& secondsRead, int64_t& opened) const {
    firstRead = m_timeFirstRead;
    secondsRead = m_nSecondsRead;
    opened = m_timeOpened;
}

void CReadingTime::SetReadingTime(int64_t firstRead, int64_t secondsRead) {
    m_timeFirstRead = firstRead;
    m_nSecondsRead = secondsRead;
}

int64_t CReadingTime::SecondsReadNow() const {
    // With 500 seconds stored, opened at 1000, 70 seconds of ended pauses and now 1200, the result
    // is 500 + 130 = 630. A running pause is not in m_nPausedSeconds yet; Counted stops the clock
    // for it.
    return m_nSecondsRead + std::max<int64_t>(0, Counted(Now()) - m_timeOpened - m_nPausedSeconds);
}

bool CReadingTime::SaveReadingTime(CLBFObject& book, int currentPage, bool flush) const {
    // The record takes the page as a short, so the value is clamped before the cast.
    const auto page = static_cast<short>(std::clamp(currentPage, -32768, 32767));
    return book.SaveTimeInfo(static_cast<long>(m_timeFirstRead), static_cast<long>(ClampInt(SecondsReadNow())), page,
                             flush) != 0;
}

bool CReadingTime::ResetTimeInfo(CLBFObject& book, const std::string& path) {
    return book.ResetTimeInfo(path.empty() ? nullptr : path.c_str()) != 0;
}

bool CReadingTime::GetReadingEstimate(int page, int kind, int64_t& seconds, int pageCount, bool forward) const {
    const double read = static_cast<double>(SecondsReadNow());
    const int total = pageCount;
    switch (kind) {
        case 0:
            seconds = SecondsReadNow();
            return true;
        case 1: {
            seconds = SecondsReadNow();
            if (total <= 0) return false;  // nothing to read, nothing to divide by
            if (forward) {
                const int p = std::clamp(page, 0, total - 1);
                const double left = total - p - 1;
                // Page index 9 of 100 after 600 seconds: 10 pages done at 60 seconds each, 90
                // left, so 5400. The divisor is at least 1 because p is never below 0.
                seconds = std::max<int64_t>(0, static_cast<int64_t>(left * (read / (p + 1))));
            } else {
                // Pages count from the end: at least one page is still ahead.
                const int p = std::clamp(page, -1, std::max(-1, total - 2));
                // Here the pages above p are done and p + 1 are left: index 89 of 100 after 600
                // seconds gives 60 * 90 = 5400. Clamping p to total - 2 keeps the divisor at 1 or
                // more.
                seconds = static_cast<int64_t>(read / (total - p - 1) * (p + 1));
            }
            return true;
        }
        case 2: {
            // This pace runs on calendar days since the first reading, not on seconds read. Less
            // than one whole day gives no estimate, which also avoids a division by zero.
            const int64_t span = Now() - m_timeFirstRead;
            seconds = span;
            const int64_t days = span / kDay;
            if (days <= 0 || total <= 0) return false;
            if (forward) {
                const double rate = static_cast<double>(page + 1) / static_cast<double>(days);
                if (rate <= 0) return false;
                const double left = std::max(0, total - page - 1);
                // Index 49 of 200 after 10 days is 5 pages a day; the 150 left take 30 days. A
                // part of a day is dropped before the change to seconds.
                seconds = static_cast<int64_t>(left / rate) * kDay;
            } else {
                const double rate = static_cast<double>(total - page - 1) / static_cast<double>(days);
                if (rate <= 0) return false;
                const double done = std::max(0, page + 1);
                seconds = std::max<int64_t>(0, static_cast<int64_t>(done / rate)) * kDay;
            }
            return true;
        }
        default: return true;
    }
}

std::array<std::u16string, 3> CReadingTime::FormatReadingEstimate(int page, int pageCount, bool forward) const {
    std::array<std::u16string, 3> texts;
    int64_t read = 0;
    GetReadingEstimate(page, 0, read, pageCount, forward);
    // Whole hours, then the minutes beyond them: 7500 seconds give 2 and 125 - 120 = 5.
    texts[0] = Text(IDS_TIME_READ, {read / 3600, read / 60 - 60 * (read / 3600)});

    int64_t left = 0;
    if (GetReadingEstimate(page, 1, left, pageCount, forward))
        texts[1] = Text(IDS_TIME_LEFT, {left / 3600, left / 60 - 60 * (left / 3600)});
    else
        texts[1] = Text(IDS_NO_TIME_LEFT);

    int64_t until = 0;
    // Stays in place when there is no estimate or the date cannot be converted to local time.
    texts[2] = Text(IDS_NO_FINISH_DATE);
    if (GetReadingEstimate(page, 2, until, pageCount, forward)) {
        const time_t finish = static_cast<time_t>(Now() + until);
        std::tm local{};
        if (localtime_r(&finish, &local))
            texts[2] = Text(IDS_FINISH_DATE, {local.tm_year + 1900LL, local.tm_mon + 1LL, local.tm_mday + 0LL});
    }
    return texts;
}

void CReadingTime::FormatReadingEstimate(int page, int pageCount, bool forward, char16_t* buffer,
                                         size_t sizeBytes) const {
    if (!buffer) return;
    // Clearing the whole buffer ends each text with a zero: a text has at most 99 characters in
    // its slot of 100.
    std::memset(buffer, 0, sizeBytes);
    const size_t capacity = sizeBytes / sizeof(char16_t);
    const std::array<std::u16string, 3> texts = FormatReadingEstimate(page, pageCount, forward);
    for (size_t slot = 0; slot < texts.size(); ++slot) {
        const size_t start = slot * kEstimateSlotChars;
        if (start >= capacity) break;
        // Leave room for the terminating zero inside the buffer.
        const size_t room = capacity - start - (capacity - start > texts[slot].size() ? 0 : 1);
        // Matters when the buffer ends inside a slot: with 250 characters the third slot has 50,
        // so a text of 60 is cut to 49 and the last one stays zero.
        const size_t n = std::min(texts[slot].size(), room);
        std::memcpy(buffer + start, texts[slot].data(), n * sizeof(char16_t));
    }
}
