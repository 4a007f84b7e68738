/*
 * Turns a document's page count, current page and bookmarks into what a page slider shows, and
 * turns points on it back into jumps and commands. Sizes, document and count feed RebuildMarkers,
 * which lays out the markers that the hit tests read. Hover and menu selections are kept as
 * bookmark ids, which Live checks against markers and document before use. A right-to-left book
 * shown by book pages has its positions stored mirrored, and they are turned back when a jump is
 * made.
 */
#include "reader/shell/bars/page_slider_model.h"

#include <algorithm>
#include <cstdio>

void CPageSliderModel::SetTrackSize(int width, int height) {
    m_trackWidth = std::max(0, width);
    m_trackHeight = std::max(0, height);
    RebuildMarkers();
}

void CPageSliderModel::SetMarkerSize(int width, int height) {
    m_markerWidth = std::max(0, width);
    m_markerHeight = std::max(0, height);
    RebuildMarkers();
}

// Stores the bare pointer, so the document must stay alive until Detach or the next SetDocument.
// For screen pages the markers are laid out once SetPageCount brings the real count.
void CPageSliderModel::SetDocument(const ISliderDocument* document, bool screenPages) {
    if (!document) return;
    m_document = document;
    m_screenPages = screenPages;
    if (screenPages) {
        // The reflow layout tells the count when it is done.
        m_count = 1;
        return;
    }
    m_count = document->TotalPages();
    RebuildMarkers();
}

void CPageSliderModel::Detach() {
    m_document = nullptr;
    m_markers.clear();
    m_hoverId = m_menuId = 0;
}

void CPageSliderModel::SetPageCount(int count) {
    if (!m_screenPages) return;
    // Mode 7 rounds an odd count up, so 7 screen pages count as 8.
    if (count % 2 != 0 && m_document && m_document->ViewMode() == 7) ++count;
    m_count = count;
    RebuildMarkers();
}

void CPageSliderModel::ShowPages(bool screenPages, int count, int current) {
    if (!m_document) return;
    // A change of kind comes first because SetDocument replaces the count. SetPageCount then fills
    // it for screen pages and does nothing for book pages. The current page comes last, as its
    // mirroring and the arrow flags depend on both.
    if (screenPages != m_screenPages) SetDocument(m_document, screenPages);
    SetPageCount(count);
    SetCurrentPage(current);
}

bool CPageSliderModel::RightToLeftPages() const {
    return !m_screenPages && m_document && !m_document->IsLeftToRight();
}

void CPageSliderModel::SetCurrentPage(int page) {
    if (page <= 0) return;
    // Page 3 of 10 is stored as 8 in a right-to-left book, so the stored number falls as reading
    // goes on.
    if (RightToLeftPages()) page = std::max(0, m_count - page + 1);
    m_current = page;
    const int mode = m_document ? m_document->ViewMode() : 0;
    const int n = m_count;
    if (n == 1 || (mode == 7 && n == 2)) {
        m_previousDisabled = m_nextDisabled = true;
    } else if (!RightToLeftPages()) {
        if ((page == 1 && (mode == 6 || mode == 8)) || (page == 2 && mode == 7)) {
            m_previousDisabled = true;
            m_nextDisabled = false;
        } else {
            m_previousDisabled = false;
            m_nextDisabled = page >= n;
        }
    } else if (page == 1 && mode == 8) {
        m_previousDisabled = false;
        m_nextDisabled = true;
    } else {
        m_nextDisabled = false;
        // The first page of a right-to-left book is stored as n, and nothing precedes it.
        m_previousDisabled = page >= n;
    }
}

void CPageSliderModel::RebuildMarkers() {
    if (!m_document || m_count <= 0) return;
    m_markers.clear();
    // A rebuild, even for a mere resize, ends the hover and the menu selection.
    m_hoverId = m_menuId = 0;
    const int total = m_document->TotalPages();
    for (const ISliderDocument::Bookmark& b : m_document->Bookmarks()) {
        int page = b.page;
        if (!m_document->IsLeftToRight()) page = total - page - 1;
        if (m_screenPages) page = m_document->ScreenPageOf(page);
        // Centres the marker on the right end of its page's share of the track. With 10 pages, a
        // track of 200 and a marker 10 wide, page 4 gives 100 - 5 + 11 = 106.
        const int x = static_cast<int>(static_cast<double>(page + 1) / m_count * m_trackWidth) - m_markerWidth / 2 +
                      kTrackLeft;
        const int y = kTrackTop + m_trackHeight;
        m_markers.push_back({b.id, {x, y, x + m_markerWidth, y + m_markerHeight}, page, b.page});
    }
    // MarkerAt searches from the back, so where markers overlap the later stored page wins.
    std::stable_sort(m_markers.begin(), m_markers.end(),
                     [](const Marker& a, const Marker& b) { return a.storedPage < b.storedPage; });
}

std::string CPageSliderModel::CountText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d", m_current, m_count);
    return text;
}

int CPageSliderModel::ProgressWidth() const {
    if (m_count <= 0) return 0;
    const int p = RightToLeftPages() ? m_count - m_current + 1 : m_current;
    // The product is taken in 64 bits so that it cannot overflow; page 3 of 10 fills 60 of a track
    // of 200.
    return static_cast<int>(static_cast<long long>(m_trackWidth) * p / m_count);
}

std::optional<int> CPageSliderModel::PageAt(int x, int y) const {
    // A track without width (its picture missing) takes no clicks.
    if (m_trackWidth <= 0 || m_count <= 0) return std::nullopt;
    const RECT t = Track();
    if (x < t.left || x >= t.right || y < t.top || y >= t.bottom) return std::nullopt;
    // The bounds test above keeps v within 0 to m_count - 1: on a track of 200 with 10 pages,
    // offset 199 gives 9, which a right-to-left book turns into page 0.
    const int v = static_cast<int>(static_cast<double>(x - kTrackLeft) / m_trackWidth * m_count);
    const bool forward = m_screenPages || !m_document || m_document->IsLeftToRight();
    return forward ? v : m_count - v - 1;
}

int CPageSliderModel::MarkerAt(int x, int y) const {
    for (size_t i = m_markers.size(); i-- > 0;) {
        const RECT& r = m_markers[i].rect;
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
    }
    return -1;
}

std::optional<CPageSliderModel::Jump> CPageSliderModel::ClickTarget(int x, int y) const {
    if (!m_document) return std::nullopt;
    if (auto page = PageAt(x, y)) return Jump{*page, m_screenPages};
    const int index = MarkerAt(x, y);
    if (index < 0) return std::nullopt;
    const Marker& m = m_markers[index];
    if (!Live(m.id)) return std::nullopt;
    // Undoes the mirroring of RebuildMarkers: place 7 of 10 leads to page 2.
    return Jump{RightToLeftPages() ? m_count - m.page - 1 : m.page, m_screenPages};
}

// The result points into m_markers and holds only until the next rebuild. Id 0 stands for no
// selection.
const CPageSliderModel::Marker* CPageSliderModel::Live(int id) const {
    if (!m_document || id == 0) return nullptr;
    auto it = std::find_if(m_markers.begin(), m_markers.end(), [id](const Marker& m) { return m.id == id; });
    if (it == m_markers.end() || !m_document->FindBookmark(id)) return nullptr;
    return &*it;
}

bool CPageSliderModel::SetHover(int x, int y) {
    const int index = MarkerAt(x, y);
    const int id = index >= 0 ? m_markers[index].id : 0;
    const bool changed = id != m_hoverId;
    m_hoverId = id;
    return changed;
}

std::string CPageSliderModel::HoverText() const {
    const Marker* m = Live(m_hoverId);
    if (!m) return {};
    const auto bookmark = m_document->FindBookmark(m->id);
    const int shown = RightToLeftPages() ? m_count - m->page : m->page + 1;
    return "[P" + std::to_string(shown) + "]" + bookmark->text;
}

bool CPageSliderModel::SelectForMenu(int x, int y) {
    const int index = MarkerAt(x, y);
    // A miss clears the earlier selection, so MenuGoTo and MenuBookmark then answer with nothing.
    m_menuId = index >= 0 ? m_markers[index].id : 0;
    return index >= 0;
}

std::optional<CPageSliderModel::Jump> CPageSliderModel::MenuGoTo() const {
    const Marker* m = Live(m_menuId);
    if (!m) return std::nullopt;
    // The marker's place is mirrored for a right-to-left book; the jump is not.
    return Jump{RightToLeftPages() ? m_count - m->page - 1 : m->page, m_screenPages};
}

std::optional<int> CPageSliderModel::MenuBookmark() const {
    if (!Live(m_menuId)) return std::nullopt;
    return m_menuId;
}

int CPageSliderModel::PreviousCommand() const {
    if (m_previousDisabled) return 0;
    if (!RightToLeftPages()) return m_current > 1 ? (m_screenPages ? kCommandPreviousScreen : kCommandPreviousPage) : 0;
    // Mirrored numbers rise towards the start of the book, hence the test against the count.
    // Screen commands play no part, since RightToLeftPages is false for screen pages.
    return m_current < m_count ? kCommandPreviousPage : 0;
}

int CPageSliderModel::NextCommand() const {
    if (m_nextDisabled) return 0;
    if (!RightToLeftPages()) return m_current < m_count ? (m_screenPages ? kCommandNextScreen : kCommandNextPage) : 0;
    return m_current > 1 ? kCommandNextPage : 0;
}
