#pragma once
// CPageSlider: the small floating window over the book that shows where the reader stands
// (track, bookmark markers, "page/count") and jumps on a click. Its rules are the model's
// (page_slider_model.h); this window draws them and carries out what they answer through
// hooks the frame sets: navigate the active view, go to a screen page, remove a bookmark.
#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

#include "gfx/image.h"
#include "reader/shell/bars/page_slider_model.h"

class wxMenu;
class wxPopupWindow;
class CFlatButton;

class CPageSlider : public wxFrame {
public:
    static constexpr int kCloseId = 1, kPreviousId = 2, kNextId = 3;
    static constexpr int kCommandGoTo = 32829, kCommandEdit = 32821, kCommandDelete = 32822;
    static constexpr int kCommandSliderOff = 32901;

    struct Hooks {
        // A command (32784, 32785, 42778, 42779) for the document's active view.
        std::function<void(int command)> navigate;
        // WM_GOTO_PAGE to the active view with a 0-based page.
        std::function<void(int page)> gotoPage;
        // The discrete reflow view's GoToScreenPage.
        std::function<void(int screenPage)> gotoScreenPage;
        std::function<void(int annotationId)> removeBookmark;
        // Edits the bookmark's text and colour; true when it changed.
        std::function<bool(int annotationId)> editBookmark;
        // The view that takes Enter and the page keys (the reflow view), if any.
        std::function<wxWindow*()> keyView;
    };

    // `frame` gets the close command (32901) and Alt+F4.
    explicit CPageSlider(wxWindow* frame);
    ~CPageSlider() override;
    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    void SetDocument(const ISliderDocument* document, bool screenPages);
    // The document is gone: nothing to show.
    void Detach();
    void SetPageCount(int count);
    void SetCurrentPage(int page);
    void ShowPages(bool screenPages, int count, int current);
    void RebuildMarkers();
    void SetAlpha(int alpha);
    int Alpha() const { return m_alpha; }
    // Refused while no document is attached.
    bool Show(bool show = true) override;

    const CPageSliderModel& Model() const { return m_model; }
    CFlatButton* Button(int id) const;
    bool TipShown() const;
    std::string TipText() const { return m_tipText; }

protected:
    // Shows the marker menu and gives the chosen command (wxID_NONE for none).
    virtual int TrackMarkerMenu(wxMenu& menu, const wxPoint& at);

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnMotion(wxMouseEvent&);
    void OnRightDown(wxMouseEvent&);
    void OnRightUp(wxMouseEvent&);
    void OnButton(wxCommandEvent&);
    void OnCharHook(wxKeyEvent&);
    void Jump(const CPageSliderModel::Jump& jump);
    void UpdateArrows();
    void ShowTip(const wxPoint& screen, const std::string& text);
    void RunMenuCommand(int command);

    CPageSliderModel m_model;
    Hooks m_hooks;
    wxWindow* m_frame;
    std::shared_ptr<gfx::Image> m_background, m_track, m_marker;
    std::vector<std::shared_ptr<gfx::Image>> m_pictures;
    CFlatButton* m_close = nullptr;
    CFlatButton* m_previous = nullptr;
    CFlatButton* m_next = nullptr;
    wxPoint m_rightDown{-1, -1};
    wxPoint m_lastTip{-1, -1};
    bool m_dragging = false;
    int m_alpha = 255;
    wxPopupWindow* m_tip = nullptr;
    std::string m_tipText;
    wxTimer m_tipTimer;
};
