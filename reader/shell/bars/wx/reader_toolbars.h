#pragma once
// The reader's three floating toolbars: the main toolbar (file, pointer modes, text fit, zoom,
// annotation tools with the pen width and colour, capture, search, full screen), the page
// toolbar (history, page turning, the page-label and page-number edits) and the view-mode
// toolbar. Each is a CToolBarEx laid out from its toolbar resource, with flat image buttons
// over the items of their command ids. What the buttons show (checked, greyed, the zoom text,
// the swatch colour) comes from the frame's toolbar states and update-UI rules on idle, so
// the windows never keep a state of their own that could drift from the frame's.
#include <array>
#include <functional>
#include <map>

#include "reader/shell/bars/wx/toolbar_ex.h"
#include "reader/records/toolbar_state.h"

class C2DViewerDoc;
class CFlatButton;
class CMenuButton;
class CPageEdit;
class CReaderMessageEvent;
class wxComboBox;

// What the bars need of the frame beyond its commands.
struct ToolBarLinks {
    // The active document's view for its view mode (keys and zoom go there); null for none.
    std::function<wxWindow*()> view;
    std::function<C2DViewerDoc*()> document;
};

// The common part: items from a toolbar resource, the drag-handle spacer, flat image buttons
// whose clicks go to the frame as commands and whose enabled state the frame's update-UI
// rules give.
class CFrameToolBar : public CToolBarEx {
public:
    CFrameToolBar(wxWindow* parent, const wxString& title, int resourceId, ToolSize buttonSize);
    void SetLinks(ToolBarLinks links) { m_links = std::move(links); }
    // The flat button of a command (null when the bar has none).
    CFlatButton* ButtonOf(int command) const;
    // Brings the buttons' enabled and checked states in line with the frame now (idle does
    // the same on its own).
    void SyncNow();

    // A button: its command, pictures (normal, over, pressed, disabled look), tooltip
    // string and check style.
    struct Slot {
        int command, normal, over, pressed, disabled, tip;
        bool check;
    };

protected:
    // Adds a flat button over each slot's item (size from the bar's button size).
    void AddSlots(const Slot* slots, size_t count);
    // The close button over `command`'s item, `width` wide.
    void AddCloseButton(int command, int width);
    // A slot's checked state from the frame's states; nullopt leaves it as it is.
    virtual std::optional<bool> CheckOf(int command) const { (void)command; return std::nullopt; }
    // Update-UI of the bar's own controls (other than the flat buttons).
    virtual void SyncControls() {}
    bool AskFrameEnabled(int command, bool* enabled) const;
    ToolBarLinks m_links;
    ToolSize m_size;

private:
    void OnUpdateUI(wxUpdateUIEvent&);
    void OnButton(wxCommandEvent&);
    std::map<int, CFlatButton*> m_flat;
};

class CMainToolBar : public CFrameToolBar {
public:
    static constexpr int kZoomCombo = 32876, kSwatch = 32837, kClose = 32887, kPen = 32830;
    // The zoom menu's commands and the factors they send.
    static constexpr int kZoomFirst = 32867, kZoomLast = 32873;
    static float ZoomFactorOf(int command);

    CMainToolBar(wxWindow* parent, CMainToolBarState* state);
    CMainToolBarState* State() const { return m_state; }
    wxComboBox* ZoomBox() const { return m_zoom; }
    CMenuButton* PenButton() const { return m_pen; }

    // The zoom box's drop-down: menu 1305's first sub-menu under the box; the choice sends
    // its factor to the view.
    void OnZoomDropDown();
    // Enter in the zoom box: the typed percent to the view; false (key swallowed, nothing
    // sent) when the text is no zoom.
    bool SubmitZoomText();
    // Sends WM_SET_ZOOM with a factor to the active view and gives it the focus; false
    // without a view.
    bool SendZoom(float factor);
    bool KeepsKey(wxWindow* focus) const override;

protected:
    virtual int TrackZoomMenu(wxMenu& menu, const wxPoint& at);
    void PaintOver(wxDC& dc) override;
    std::optional<bool> CheckOf(int command) const override;
    void SyncControls() override;

private:
    CMainToolBarState* m_state;
    wxComboBox* m_zoom = nullptr;
    CMenuButton* m_pen = nullptr;
    std::string m_shownZoom;
    CMainToolBarState::Swatch m_shownSwatch{0xFFFFFFFF, 0xFFFFFFFF};
};

class CPageToolBar : public CFrameToolBar {
public:
    static constexpr int kLabelEdit = 32883, kPageEdit = 32884, kClose = 32888;
    CPageToolBar(wxWindow* parent, CPageToolBarState* state);
    ~CPageToolBar() override;
    CPageToolBarState* State() const { return m_state; }
    CPageEdit* LabelEdit() const { return m_label; }
    CPageEdit* PageEdit() const { return m_page; }
    bool KeepsKey(wxWindow* focus) const override;
    // WM_GOTO_PAGE from the edits: the active view goes to the page (a label is looked up
    // first; one not found keeps the typed number).
    void GotoPage(bool isLabel, int value);

protected:
    void SyncControls() override;

private:
    void OnReaderMessage(CReaderMessageEvent&);
    CPageToolBarState* m_state;
    CPageEdit* m_label = nullptr;
    CPageEdit* m_page = nullptr;
    std::string m_shownLabel, m_shownPage;
    std::array<int, 7> m_shownTips{};
};

class CViewModeToolBar : public CFrameToolBar {
public:
    static constexpr int kClose = 32889;
    CViewModeToolBar(wxWindow* parent, CViewModeToolBarState* state);

protected:
    std::optional<bool> CheckOf(int command) const override;

private:
    CViewModeToolBarState* m_state;
};
