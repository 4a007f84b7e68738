#pragma once
// The page slider without a window: the current page and count, the arrows' states, the
// bookmark markers along the track, the texts it shows and where a click or a menu command
// takes the reader. The window (page_slider.h) draws from it and carries out its answers.
#include <optional>
#include <string>
#include <vector>

#include "reader/common/reader_utils.h"

// What the slider asks of the attached document.
class ISliderDocument {
public:
    struct Bookmark {
        int id = 0;    // the annotation's id in the document's list
        int page = 0;  // its stored page (0-based)
        std::string text;
    };
    virtual ~ISliderDocument() = default;
    virtual int TotalPages() const = 0;
    virtual int ViewMode() const = 0;
    // The reading direction as the spread shows it (view mode 1).
    virtual bool IsLeftToRight() const = 0;
    virtual std::vector<Bookmark> Bookmarks() const = 0;
    // Whether the annotation still exists (it may be deleted elsewhere meanwhile).
    virtual std::optional<Bookmark> FindBookmark(int id) const = 0;
    // The first screen page of a document page in the discrete reflow view.
    virtual int ScreenPageOf(int page) const = 0;
};

class CPageSliderModel {
public:
    static constexpr int kTrackLeft = 11;
    static constexpr int kTrackTop = 31;
    // The band at the top that drags the window.
    static constexpr int kDragBand = 26;
    static constexpr int kCommandPreviousPage = 32784, kCommandNextPage = 32785;
    static constexpr int kCommandPreviousScreen = 42779, kCommandNextScreen = 42778;

    struct Marker {
        int id = 0;  // annotation id
        RECT rect{};
        int page = 0;  // the page it stands for, after direction and screen-page mapping
        int storedPage = 0;
    };
    // Where a jump goes: a document page (through WM_GOTO_PAGE) or a screen page.
    struct Jump {
        int page = 0;
        bool screenPage = false;
    };

    void SetTrackSize(int width, int height);
    void SetMarkerSize(int width, int height);
    // A null document changes nothing.
    void SetDocument(const ISliderDocument* document, bool screenPages);
    void Detach();
    const ISliderDocument* Document() const { return m_document; }
    bool ScreenPages() const { return m_screenPages; }
    void SetPageCount(int count);
    void SetCurrentPage(int page);
    // The view's count and 1-based current page, in screen pages (modes 6 and 7) or the
    // book's pages (mode 8). A slider attached while a view of the other kind showed the book
    // takes this kind over first, so its number, bar, tooltip and markers count these pages.
    void ShowPages(bool screenPages, int count, int current);
    void RebuildMarkers();

    int CurrentPage() const { return m_current; }
    int Count() const { return m_count; }
    bool PreviousDisabled() const { return m_previousDisabled; }
    bool NextDisabled() const { return m_nextDisabled; }
    const std::vector<Marker>& Markers() const { return m_markers; }
    RECT Track() const { return {kTrackLeft, kTrackTop, kTrackLeft + m_trackWidth, kTrackTop + m_trackHeight}; }

    // "%d/%d" of the current page and the count.
    std::string CountText() const;
    // The filled part of the track (0 for no count).
    int ProgressWidth() const;
    // The page under x in the track (0-based, as a jump takes it); nothing outside the track,
    // without a count or on a track of no width.
    std::optional<int> PageAt(int x, int y) const;
    // Where a left press goes: the track, else the last marker holding the point.
    std::optional<Jump> ClickTarget(int x, int y) const;
    // Index of the last marker holding the point, -1 for none.
    int MarkerAt(int x, int y) const;

    // Hover: the marker's annotation id is kept and checked against the document whenever it
    // is used, so a bookmark deleted elsewhere is never shown or touched.
    bool SetHover(int x, int y);  // true when the hovered marker changed
    // "[P%d]%s" of the hovered bookmark; empty without one.
    std::string HoverText() const;
    // The right-click selection (annotation id) at the point; false when none.
    bool SelectForMenu(int x, int y);
    void ClearMenuSelection() { m_menuId = 0; }
    // The menu's go-to target: the selected marker's page while the bookmark exists.
    std::optional<Jump> MenuGoTo() const;
    // The annotation the menu's delete removes: only while attached and still present.
    std::optional<int> MenuBookmark() const;

    // The arrows: the command to send, 0 when the arrow does nothing now.
    int PreviousCommand() const;
    int NextCommand() const;

private:
    bool RightToLeftPages() const;
    const Marker* Live(int id) const;

    const ISliderDocument* m_document = nullptr;
    bool m_screenPages = false;
    int m_current = 0;
    int m_count = 1;
    int m_trackWidth = 0, m_trackHeight = 0;
    int m_markerWidth = 0, m_markerHeight = 0;
    std::vector<Marker> m_markers;
    int m_hoverId = 0;
    int m_menuId = 0;
    bool m_previousDisabled = true;
    bool m_nextDisabled = true;
};
