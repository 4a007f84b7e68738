#pragma once
// The note windows of memos. CMemoWnd sits over the page views: a title strip with three
// small buttons (font size, collapse, delete) over a multi-line edit, dragged by the whole
// note, resized by its bottom-right corner, folded to its title picture. Its top-left corner
// stays on its memo's page; the memo hears of every move the user makes. CReflowMemoWnd is the
// same note over flowing text, placed by its view in document coordinates.
//
// Moving and resizing are done here with the pointer captured (a child window has no move of
// the window system's own). A press elsewhere simply reaches what lies under it.
#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>

#include "reader/document/annotation.h"
#include "reader/pageview/memo_note_rules.h"

class wxTextCtrl;
class CMemoNoteButton;

// What a note asks of the view it sits on.
class IMemoNoteSite {
public:
    virtual ~IMemoNoteSite() = default;
    // The memo `note` belongs to; null when it has none (removed meanwhile).
    virtual CMemoAnnotation* OwnerOf(const NoteWindow* note) = 0;
    // The note's delete button: the memo leaves the document (later, not from inside the
    // note's own handler, since removing the memo destroys the note).
    virtual void DeleteMemo(CMemoAnnotation* memo) = 0;
    // Runs the font-size dialog from `height`; false when the user cancelled.
    virtual bool AskFontHeight(wxWindow* note, int& height);
};

// The toolkit's windows show with a Show() of their own; a note is shown through ShowNote.
class CNoteWindowShim : public NoteWindow {
public:
    void Show(bool show) final { ShowNote(show); }

protected:
    virtual void ShowNote(bool show) = 0;
};

class CMemoWndBase : public wxWindow, public CNoteWindowShim {
public:
    ~CMemoWndBase() override;

    // Makes the window at (x, y), 150 x 150, with its edit, buttons and fonts; false when any
    // of them cannot be made (the note is then unusable).
    bool Create(wxWindow* parent, int x, int y, bool visible);

    // NoteWindow
    void SetRect(const RECT& pageRect) override { m_rcPage = pageRect; }
    POINT GetPosition() const override;
    int GetFontHeight() const override { return m_nFontHeight; }
    void SetFontHeight(int height) override;
    void SetFocusToEdit() override;
    std::u16string GetText() const override;
    void SetText(const std::u16string& text) override;
    // The whole note, also while collapsed (then at the picture's corner).
    RECT GetNoteRect() const override;
    void SetNoteRect(const RECT& rect) override;
    bool IsCollapsed() const override { return m_bCollapsed; }
    void SetCollapsed(bool collapsed) override;
    bool IsVisible() const override { return IsShown(); }
    // The page under the note was painted again. The toolkit draws a child window over its
    // parent after every paint of the parent, so the note needs nothing here; a refresh would
    // only bring one more paint of the view under the note, which places the note again, and
    // so on for as long as the note is shown.
    void Repaint() override {}

    // The rectangle a note too small, or expanded, takes back.
    void SetRestoreRect(const RECT& rect) { m_rcSaved = rect; }
    // The text into a buffer: length x 2 + 4 zero-filled bytes, and that size.
    std::unique_ptr<uint8_t[]> GetTextBuffer(size_t& bytes) const;
    // The note no longer reports to its memo (the memo is going).
    void Detach() { m_pSite = nullptr; }

    wxTextCtrl* Edit() const { return m_pEdit; }
    // The picture a collapsed note shows.
    wxSize TitlePictureSize() const;
    const RECT& CurrentRect() const { return m_rcNote; }

protected:
    void ShowNote(bool show) override { wxWindow::Show(show); }
    explicit CMemoWndBase(IMemoNoteSite* site, int deleteId) : m_pSite(site), m_nDeleteId(deleteId) {}
    // The note's window moved to `topLeft` (parent coordinates) by the user; true when it
    // stays there.
    virtual bool OnUserMove(POINT topLeft) = 0;
    // The delete button.
    virtual void OnDelete();
    // Places the window at `rect` (parent coordinates).
    void PlaceWindow(const RECT& rect);
    void Collapse();
    void Expand();
    CMemoAnnotation* Owner() { return m_pSite ? m_pSite->OwnerOf(this) : nullptr; }

    IMemoNoteSite* m_pSite;
    RECT m_rcNote{};   // the window's rectangle in its parent
    RECT m_rcSaved{};  // the whole note while collapsed, or the size to take back
    RECT m_rcPage{};
    bool m_bCollapsed = false;

private:
    void MakeFonts();
    void LayOut();
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnMouse(wxMouseEvent&);
    void OnCaptureLost(wxMouseCaptureLostEvent&);
    void OnButton(wxCommandEvent&);
    void OnEditKey(wxKeyEvent&);
    void OnEditChanged(wxCommandEvent&);
    void Paste();
    void Undo();
    void ChangeText(const wxString& text, long caret);
    void EndDrag();

    int m_nDeleteId;
    wxTextCtrl* m_pEdit = nullptr;
    CMemoNoteButton* m_pButtons[3] = {};
    wxFont m_editFont, m_titleFont;
    wxBitmap m_title;
    int m_nFontHeight = kDefaultMemoFontHeight;
    // The edit's text as last seen, for the limit and the undo.
    std::u16string m_lastText;
    memonote::OneStepUndo m_undo;
    bool m_bSettingText = false;
    enum class Drag { None, Move, Size } m_drag = Drag::None;
    wxPoint m_pressOffset;  // the press inside the note
    RECT m_rcBeforeSize{};
};

// A note over a page view (ids 10000-10003).
class CMemoWnd : public CMemoWndBase {
public:
    explicit CMemoWnd(IMemoNoteSite* site) : CMemoWndBase(site, memonote::kDeleteButtonId) {}
    // Moves the note to (x, y) without telling its memo.
    void MoveTo(int x, int y) override;
    void SetPlacement(int, int, int) override {}

protected:
    bool OnUserMove(POINT topLeft) override;
};

// What a note over flowing text asks of its view, beyond what every note asks.
class IReflowNoteSite : public IMemoNoteSite {
public:
    // The view's scroll offset and client height.
    virtual int ScrollOffset() const = 0;
    virtual int ClientHeight() const = 0;
};

// A note over flowing text (delete button 11003): placed in document coordinates, hidden
// while scrolled out of its view.
class CReflowMemoWnd : public CMemoWndBase {
public:
    explicit CReflowMemoWnd(IReflowNoteSite* site) : CMemoWndBase(site, memonote::kReflowDeleteButtonId) {}
    // Position and scroll offset only.
    void SetPlacement(int x, int y, int scroll) override;
    // Stores them and moves the window to (x, y - scroll).
    void MoveTo(int scroll, int x, int y);
    void MoveTo(int x, int y) override { MoveTo(m_nScroll, x, y); }
    // The view scrolled: shown only while its top lies within the view, at the bottom of its
    // siblings.
    void ScrollTo(int scroll);
    POINT DocumentPosition() const { return {m_x, m_y}; }

protected:
    bool OnUserMove(POINT topLeft) override;

private:
    int m_x = -1, m_y = -1, m_nScroll = 0;
};

// The page view's maker of notes: children of `view`, owned by their memos.
class CPageNoteHost : public NoteWindowHost, public IMemoNoteSite {
public:
    using Annotations = std::function<const std::vector<std::unique_ptr<CAnnotation>>*()>;
    using Remove = std::function<void(CMemoAnnotation*)>;
    CPageNoteHost(wxWindow* view, Annotations annotations, Remove remove)
        : m_pView(view), m_annotations(std::move(annotations)), m_remove(std::move(remove)) {}
    std::unique_ptr<NoteWindow> CreateNoteWindow(int x, int y) override;
    CMemoAnnotation* OwnerOf(const NoteWindow* note) override;
    void DeleteMemo(CMemoAnnotation* memo) override { m_remove(memo); }

private:
    wxWindow* m_pView;
    Annotations m_annotations;
    Remove m_remove;
};

// A reflow view's maker of notes: children of the view, which tells them its scroll offset
// and client height; the delete button removes the memo through the view's document (after
// the button's own event, since the memo takes its note with it). Nothing here knows the
// reflow views themselves.
class CReflowNoteHost : public NoteWindowHost, public IReflowNoteSite {
public:
    struct View {
        wxWindow* window = nullptr;
        CPageNoteHost::Annotations annotations;  // the document's annotations
        CPageNoteHost::Remove remove;            // the document's removal of one
        std::function<int()> scroll;
        std::function<int()> clientHeight;
    };
    explicit CReflowNoteHost(View view) : m_view(std::move(view)) {}
    std::unique_ptr<NoteWindow> CreateNoteWindow(int x, int y) override;
    CMemoAnnotation* OwnerOf(const NoteWindow* note) override;
    void DeleteMemo(CMemoAnnotation* memo) override;
    int ScrollOffset() const override { return m_view.scroll ? m_view.scroll() : 0; }
    int ClientHeight() const override;

private:
    View m_view;
};

// Gives every memo's page note a window made by `host` that shows what its old one showed
// (text, place, size, folding, font height, shown or not). The page view takes the notes over
// with its own host when it comes, and hands them to the document's in-memory ones when it goes.
void MovePageNotes(const std::vector<std::unique_ptr<CAnnotation>>& annotations, NoteWindowHost* host);
