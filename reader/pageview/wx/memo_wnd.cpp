/*
 * Draws and drives memo notes: small child windows with a title strip, buttons and a text edit,
 * lying on a page or a reflowed column. The base class paints, drags, folds and edits, and keeps
 * m_rcNote, the rectangle in the parent, in step with the window. The derived classes decide what
 * a move means: a page note is judged against its page, a reflow note is stored with its scroll
 * offset. The hosts create the windows and find the memo that owns one. Create has to succeed
 * before the rest is used, since it makes the edit.
 */
#include "reader/pageview/wx/memo_wnd.h"

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>

#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/memo_font_dlg.h"
#include "res/resource_library.h"

using namespace memonote;

namespace {

const wxColour kNoteBackground(154, 170, 205);
const wxColour kTitleColour(44, 60, 105);
const wxColour kTitleLine(21, 33, 69);
const char* const kNoteFace = "Gulim";  // the system's fonts stand in where it is missing

std::u16string U16(const wxString& text) { return platform::Utf8ToUtf16(text.utf8_string()); }
wxString Wx(const std::u16string& text) { return wxString::FromUTF8(platform::Utf16ToUtf8(text)); }

// A missing library, path or file is logged and gives an invalid bitmap, so users of the result
// test IsOk before drawing. With keyed set, pure magenta (255, 0, 255) becomes transparent.
wxBitmap LibraryPicture(int id, bool keyed) {
    auto library = res::Active();
    const std::string path = library ? library->BitmapPath(id) : std::string();
    wxImage image;
    if (path.empty() || !image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) {
        LogPrintf("memo note: picture %d is missing", id);
        return wxBitmap();
    }
    if (keyed) image.SetMaskColour(255, 0, 255);
    return wxBitmap(image);
}

wxFont NoteFont(int height) {
    return wxFont(wxFontInfo(wxSize(0, height)).FaceName(kNoteFace).Weight(wxFONTWEIGHT_NORMAL));
}

}  // namespace

// One of the title strip's 10 x 10 buttons: its picture as it is, under the pointer, or
// disabled, on the title's colour; a click sends wxEVT_BUTTON with its id.
class CMemoNoteButton : public wxWindow {
public:
    CMemoNoteButton(wxWindow* parent, int id, int normal, int hot, int disabled)
        : wxWindow(parent, id, wxDefaultPosition, wxSize(kButtonSize, kButtonSize), wxBORDER_NONE) {
        m_pictures[0] = LibraryPicture(normal, true);
        m_pictures[1] = LibraryPicture(hot, true);
        m_pictures[2] = LibraryPicture(disabled, true);
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        SetCursor(wxCursor(wxCURSOR_ARROW));
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxPaintDC dc(this);
            dc.SetBackground(wxBrush(kTitleColour));
            dc.Clear();
            const wxBitmap& picture = m_pictures[!IsEnabled() ? 2 : m_hot ? 1 : 0];
            if (picture.IsOk()) dc.DrawBitmap(picture, 0, 0, true);
        });
        Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent&) { m_hot = true, Refresh(false); });
        Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) { m_hot = false, Refresh(false); });
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { m_pressed = true; });
        Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
            // A click takes both a press on this button and a release within its area.
            const bool click = m_pressed && wxRect(GetClientSize()).Contains(e.GetPosition());
            m_pressed = false;
            if (!click) return;
            wxCommandEvent event(wxEVT_BUTTON, GetId());
            event.SetEventObject(this);
            // Posted: the button's own handler may end with the note gone.
            wxPostEvent(GetParent(), event);
        });
    }

private:
    wxBitmap m_pictures[3];
    bool m_hot = false;
    bool m_pressed = false;
};

bool IMemoNoteSite::AskFontHeight(wxWindow* note, int& height) {
    CMemoFontSizeDlg dialog(note, height);
    if (dialog.ShowModal() != wxID_OK) return false;
    height = dialog.Height();
    return true;
}

// ---------------------------------------------------------------------------------------------

CMemoWndBase::~CMemoWndBase() {
    // Hidden first, so nothing reaches the note while it goes.
    if (HasCapture()) ReleaseMouse();
    if (IsShown()) wxWindow::Show(false);
}

// Binds the handlers last, so events that come while the children are being made don't reach
// half-built members. On false the window may already exist without an edit, and the caller has to
// dispose of it.
bool CMemoWndBase::Create(wxWindow* parent, int x, int y, bool visible) {
    // Hidden before it is made, so the toolkit makes it hidden instead of showing it first.
    if (!visible) wxWindow::Show(false);
    if (!wxWindow::Create(parent, wxID_ANY, wxPoint(x, y), wxSize(kDefaultWidth, kDefaultHeight),
                          wxBORDER_NONE | wxCLIP_CHILDREN))
        return false;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetCursor(wxCursor(wxCURSOR_ARROW));
    m_rcNote = {x, y, x + kDefaultWidth, y + kDefaultHeight};
    m_pEdit = new wxTextCtrl();
    // This size leaves one pixel free at the left, right and bottom, where OnPaint's fill shows as
    // the note's frame.
    if (!m_pEdit->Create(this, kEditId, wxString(), wxPoint(1, kTitleHeight + 1),
                         wxSize(kDefaultWidth - 2, kDefaultHeight - kTitleHeight - 2),
                         wxTE_MULTILINE | wxTE_NO_VSCROLL | wxBORDER_NONE)) {
        LogPrintf("memo note: its edit cannot be made");
        // GetText, SetText, SetFocusToEdit and OnSize test for a null edit.
        delete m_pEdit;
        m_pEdit = nullptr;
        return false;
    }
    m_pEdit->SetBackgroundColour(kNoteBackground);
    MakeFonts();
    m_pButtons[0] = new CMemoNoteButton(this, kFontButtonId, 137, 130, 138);
    m_pButtons[1] = new CMemoNoteButton(this, kCollapseButtonId, 134, 136, 135);
    m_pButtons[2] = new CMemoNoteButton(this, m_nDeleteId, 131, 133, 132);
    m_title = LibraryPicture(139, false);
    LayOut();

    Bind(wxEVT_PAINT, &CMemoWndBase::OnPaint, this);
    Bind(wxEVT_SIZE, &CMemoWndBase::OnSize, this);
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MOTION, wxEVT_LEFT_DCLICK})
        Bind(type, &CMemoWndBase::OnMouse, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CMemoWndBase::OnCaptureLost, this);
    Bind(wxEVT_BUTTON, &CMemoWndBase::OnButton, this);
    // The edit reaches into the corner's resize grip: a press there resizes the note.
    m_pEdit->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        const wxPoint p = ScreenToClient(m_pEdit->ClientToScreen(e.GetPosition()));
        const wxSize size = GetClientSize();
        if (!m_bCollapsed && memonote::HitTest(LayoutFor(size.x, size.y), size.x, size.y, false, {p.x, p.y}) == HitPart::Grip) {
            // With the capture on the note, the rest of the drag arrives in OnMouse although the
            // press hit the edit. The offset is in the note's coordinates, as OnMouse expects, and
            // returning without Skip keeps the press from moving the caret.
            m_drag = Drag::Size;
            m_rcBeforeSize = m_rcNote;
            m_pressOffset = p;
            CaptureMouse();
            return;
        }
        e.Skip();
    });
    m_pEdit->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        const wxPoint p = ScreenToClient(m_pEdit->ClientToScreen(e.GetPosition()));
        const wxSize size = GetClientSize();
        const bool grip = memonote::HitTest(LayoutFor(size.x, size.y), size.x, size.y, m_bCollapsed, {p.x, p.y}) == HitPart::Grip;
        m_pEdit->SetCursor(wxCursor(grip ? wxCURSOR_SIZENWSE : wxCURSOR_IBEAM));
        e.Skip();
    });
    m_pEdit->Bind(wxEVT_KEY_DOWN, &CMemoWndBase::OnEditKey, this);
    m_pEdit->Bind(wxEVT_TEXT, &CMemoWndBase::OnEditChanged, this);
    m_pEdit->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        Raise();
        e.Skip();
    });
    // A new note lies under the notes already there.
    Lower();
    return true;
}

void CMemoWndBase::MakeFonts() {
    m_editFont = NoteFont(m_nFontHeight);
    m_titleFont = NoteFont(12);
    m_pEdit->SetFont(m_editFont);
}

// Works from the current client size, so it has to run after an open note changes size. OnSize
// keeps collapsed notes away from it, as their window has no room for the edit.
void CMemoWndBase::LayOut() {
    const wxSize size = GetClientSize();
    const memonote::Layout layout = LayoutFor(size.x, size.y);
    m_pEdit->SetSize(layout.edit.left, layout.edit.top, Width(layout.edit), Height(layout.edit));
    for (int i = 0; i < 3; ++i)
        if (m_pButtons[i]) m_pButtons[i]->SetSize(layout.buttons[i].left, layout.buttons[i].top, kButtonSize, kButtonSize);
}

wxSize CMemoWndBase::TitlePictureSize() const {
    // Without its picture a collapsed note is still big enough to find and open again.
    return m_title.IsOk() ? m_title.GetSize() : wxSize(18, kTitleHeight);
}

POINT CMemoWndBase::GetPosition() const { return {m_rcNote.left, m_rcNote.top}; }

void CMemoWndBase::SetFontHeight(int height) {
    if (height <= 0 || height == m_nFontHeight) return;
    m_nFontHeight = height;
    MakeFonts();
    m_pEdit->Refresh();
}

void CMemoWndBase::SetFocusToEdit() {
    if (m_pEdit) m_pEdit->SetFocus();
}

std::u16string CMemoWndBase::GetText() const { return m_pEdit ? U16(m_pEdit->GetValue()) : std::u16string(); }

std::unique_ptr<uint8_t[]> CMemoWndBase::GetTextBuffer(size_t& bytes) const {
    const std::u16string text = GetText();
    // The text is followed by four zero bytes: for "ab" that is 2 * 2 + 4 = 8, four bytes of text
    // and two zero characters.
    bytes = text.size() * 2 + 4;
    auto buffer = std::make_unique<uint8_t[]>(bytes);  // zero filled
    std::memcpy(buffer.get(), text.data(), text.size() * 2);
    return buffer;
}

void CMemoWndBase::SetText(const std::u16string& text) {
    if (!m_pEdit) return;
    // A text over the limit keeps what fits (a book's record never holds more).
    const Insertion fitted = Insert(u"", 0, 0, text);
    if (!fitted.fits) LogPrintf("memo note: a text of %zu characters cut to %zu", text.size(), fitted.text.size());
    // The flag makes OnEditChanged pass over this change. With m_lastText renewed and the undo
    // history reset, the user's next edit is recorded against this text.
    m_bSettingText = true;
    m_pEdit->ChangeValue(Wx(fitted.text));
    m_bSettingText = false;
    m_lastText = fitted.text;
    m_undo.Reset();
    Refresh(false);
}

// Gives the open rectangle even for a collapsed note, by working out what an expand would produce
// without changing the note.
RECT CMemoWndBase::GetNoteRect() const { return m_bCollapsed ? memonote::Expand(m_rcNote, m_rcSaved).rect : m_rcNote; }

void CMemoWndBase::SetNoteRect(const RECT& rect) {
    if (IsEmpty(rect)) return;
    if (m_bCollapsed) {
        // Kept for the expand; the picture moves to its corner.
        m_rcSaved = rect;
        const wxSize picture = TitlePictureSize();
        PlaceWindow({rect.left, rect.top, rect.left + picture.x, rect.top + picture.y});
    } else {
        PlaceWindow(rect);
    }
}

// Moves the window and m_rcNote together; drags and folds calculate from m_rcNote, so a bare
// SetSize would leave them working with the old place.
void CMemoWndBase::PlaceWindow(const RECT& rect) {
    m_rcNote = rect;
    SetSize(rect.left, rect.top, Width(rect), Height(rect));
}

void CMemoWndBase::SetCollapsed(bool collapsed) {
    if (collapsed == m_bCollapsed) return;
    collapsed ? Collapse() : Expand();
}

// m_bCollapsed is set before the window shrinks, so OnSize sees it and does not lay out the hidden
// edit in the picture's small area. The open rectangle is kept in m_rcSaved for the way back.
void CMemoWndBase::Collapse() {
    const wxSize picture = TitlePictureSize();
    const FoldResult folded = memonote::Collapse(m_rcNote, picture.x, picture.y);
    m_bCollapsed = true;
    m_rcSaved = folded.saved;
    m_pEdit->Hide();
    for (auto* b : m_pButtons) b->Hide();
    PlaceWindow(folded.rect);
    Refresh(false);
}

// The flag is cleared first, so size events lay out the children again; LayOut follows PlaceWindow
// because it reads the new client size.
void CMemoWndBase::Expand() {
    const FoldResult opened = memonote::Expand(m_rcNote, m_rcSaved);
    m_bCollapsed = false;
    m_pEdit->Show();
    for (auto* b : m_pButtons) b->Show();
    PlaceWindow(opened.rect);
    LayOut();
    Refresh(false);
}

// The title colour fills the whole note and the edit covers its part of it. A collapsed note is
// only as big as its picture, so the text is left out.
void CMemoWndBase::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kTitleColour));
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetPen(wxPen(kTitleLine, 1));
    dc.DrawLine(0, kTitleHeight, size.x, kTitleHeight);
    if (m_title.IsOk()) dc.DrawBitmap(m_title, 0, 0, true);
    if (!m_bCollapsed) {
        dc.SetFont(m_titleFont);
        dc.SetTextForeground(*wxWHITE);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.DrawText("memo", 21, 2);
    }
}

void CMemoWndBase::OnSize(wxSizeEvent& e) {
    e.Skip();
    if (m_bCollapsed || !m_pEdit) return;
    LayOut();
    Refresh(false);
}

// A press records the kind of drag and the offset within the note, motion turns the pointer into a
// new corner or size, and release ends the drag. A double click on the title picture folds or
// unfolds the note instead.
void CMemoWndBase::OnMouse(wxMouseEvent& e) {
    const wxPoint p = e.GetPosition();
    const wxSize size = GetClientSize();
    if (e.LeftDClick()) {
        const wxSize picture = TitlePictureSize();
        if (p.x < picture.x && p.y < picture.y) {
            SetCollapsed(!m_bCollapsed);
            return;
        }
    }
    // The toolkit reports the second press of a double click as the double click alone, with
    // no press before it: elsewhere than on the title's picture it starts a drag as a press does.
    if (e.LeftDown() || e.LeftDClick()) {
        const HitPart part = memonote::HitTest(LayoutFor(size.x, size.y), size.x, size.y, m_bCollapsed, {p.x, p.y});
        if (part == HitPart::Title) {
            const wxPoint screen = ClientToScreen(p);
            LogPrintf("hit=%d,%d", screen.x, screen.y);
        }
        if (part == HitPart::Grip) {
            m_drag = Drag::Size;
            m_rcBeforeSize = m_rcNote;
        } else {
            m_drag = Drag::Move;
        }
        m_pressOffset = p;
        if (!HasCapture()) CaptureMouse();
        return;
    }
    if (e.LeftUp()) {
        EndDrag();
        return;
    }
    if (!e.Dragging() || m_drag == Drag::None) return;
    // Measured in the parent, because the note itself shifts under the pointer during a move.
    const wxPoint inParent = GetParent()->ScreenToClient(ClientToScreen(p));
    if (m_drag == Drag::Move) {
        // With a press at (5, 4) in the note and the pointer now at (105, 54) in the parent, the
        // corner becomes (100, 50), so the grabbed point stays under the pointer.
        const POINT corner{inParent.x - m_pressOffset.x, inParent.y - m_pressOffset.y};
        if (corner.x == m_rcNote.left && corner.y == m_rcNote.top) return;
        OnUserMove(corner);
    } else {
        // The bracket is the distance from the press to the right edge, so the edge doesn't jump
        // to the pointer. Left 100, old width 150, press at 145 and pointer at 260 give 260 - 100
        // + (150 - 145) = 165. The height works the same way.
        const int width = inParent.x - m_rcNote.left + (m_rcBeforeSize.right - m_rcBeforeSize.left - m_pressOffset.x);
        const int height = inParent.y - m_rcNote.top + (m_rcBeforeSize.bottom - m_rcBeforeSize.top - m_pressOffset.y);
        const RECT sized = SizedRect(m_rcNote, width, height, m_rcSaved, m_rcBeforeSize);
        if (sized == m_rcNote) return;
        PlaceWindow(sized);
        LayOut();
        Refresh(false);
        // A resize that also shifted the corner is passed on as a move, so the derived class can
        // react to the new place.
        if (sized.left != m_rcBeforeSize.left || sized.top != m_rcBeforeSize.top) OnUserMove({sized.left, sized.top});
        // Snapped back: the user starts the resize again from there.
        if (width < kMinWidth || height < kMinHeight) EndDrag();
    }
}

void CMemoWndBase::EndDrag() {
    m_drag = Drag::None;
    if (HasCapture()) ReleaseMouse();
}

// The capture is already gone here, so there is nothing to release and only the drag state is
// reset.
void CMemoWndBase::OnCaptureLost(wxMouseCaptureLostEvent&) { m_drag = Drag::None; }

void CMemoWndBase::OnButton(wxCommandEvent& e) {
    const int id = e.GetId();
    if (id == kFontButtonId) {
        int height = m_nFontHeight;
        // The dialog works on a copy, so cancelling leaves the note's font as it was.
        if (m_pSite && m_pSite->AskFontHeight(this, height)) SetFontHeight(height);
    } else if (id == kCollapseButtonId) {
        SetCollapsed(!m_bCollapsed);
    } else if (id == m_nDeleteId) {
        OnDelete();
    }
}

// The note disappears at once, and the site sees to the memo. Nothing touches the note after
// DeleteMemo, since the window may go with its memo.
void CMemoWndBase::OnDelete() {
    CMemoAnnotation* owner = Owner();
    wxWindow::Show(false);
    if (owner && m_pSite) m_pSite->DeleteMemo(owner);
}

// --- the edit ------------------------------------------------------------------------------

void CMemoWndBase::OnEditKey(wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    // Only Ctrl without Alt is handled here. Ctrl with Alt is let through because AltGr characters
    // can arrive that way. RawControlDown means the real Control key on macOS too, not Command.
    if (!e.RawControlDown() || e.AltDown() || (key >= WXK_F1 && key <= WXK_F10)) {
        e.Skip();
        return;
    }
    switch (key) {
    case 'A':
        m_pEdit->SelectAll();
        m_pEdit->ShowPosition(m_pEdit->GetInsertionPoint());
        return;
    case 'C': m_pEdit->Copy(); return;
    case 'X': m_pEdit->Cut(); return;
    case 'V': Paste(); return;
    case 'Z': Undo(); return;
    default: e.Skip();
    }
}

void CMemoWndBase::OnEditChanged(wxCommandEvent&) {
    if (m_bSettingText) return;
    const std::u16string now = U16(m_pEdit->GetValue());
    if (now.size() > kTextLimit) {
        // The edit takes no more: what was typed over the limit does not go in.
        wxBell();
        // The caret steps back by the number of characters refused: if 100 characters became 101
        // with the caret at 41, it returns to 40.
        const long caret = std::max(0L, m_pEdit->GetInsertionPoint() - long(now.size() - m_lastText.size()));
        ChangeText(Wx(m_lastText), caret);
        return;
    }
    // m_undo needs the text before and after, so m_lastText moves on only afterwards.
    m_undo.Changed(m_lastText, now);
    m_lastText = now;
    Refresh(false);
}

// Replaces the text without telling m_undo; Paste records its change itself, while Undo and the
// limit check must not add one. m_lastText follows, so the next typed change is compared with the
// right text.
void CMemoWndBase::ChangeText(const wxString& text, long caret) {
    m_bSettingText = true;
    m_pEdit->ChangeValue(text);
    m_bSettingText = false;
    m_pEdit->SetInsertionPoint(std::clamp(caret, 0L, m_pEdit->GetLastPosition()));
    m_lastText = U16(text);
    Refresh(false);
}

// Replaces the selection with the clipboard's plain text, cut to what the note can hold. With no
// text to paste, the note and its selection stay as they are.
void CMemoWndBase::Paste() {
    wxString pasted;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) pasted = data.GetText();
        wxTheClipboard->Close();
    }
    if (pasted.empty()) return;
    long from = 0, to = 0;
    m_pEdit->GetSelection(&from, &to);
    const wxString value = m_pEdit->GetValue();
    // Selection positions count wxString characters and Insert counts UTF-16 units, which can
    // differ outside the basic plane, so each side is converted separately and head.size() is the
    // insertion point. With "hello", 1 to 3 selected and "XY" pasted, "h" and "lo" give "hXYlo".
    const std::u16string head = U16(value.Mid(0, from)), tail = U16(value.Mid(to));
    const Insertion result = Insert(head + tail, head.size(), head.size(), U16(pasted));
    if (!result.fits) {
        wxBell();
        LogPrintf("memo note: a paste of %zu characters cut at the note's limit", pasted.length());
    }
    // Copied because ChangeText overwrites m_lastText.
    const std::u16string before = m_lastText;
    ChangeText(Wx(result.text), long(Wx(result.text.substr(0, result.caret)).length()));
    m_undo.Changed(before, result.text);
}

void CMemoWndBase::Undo() {
    const std::u16string current = U16(m_pEdit->GetValue());
    const std::optional<std::u16string> back = m_undo.Undo(current);
    if (!back) return;
    // The caret goes where the texts start to differ.
    size_t same = 0;
    while (same < back->size() && same < current.size() && (*back)[same] == current[same]) ++same;
    // From "abXcd" back to "abcd" the first two characters agree, so the caret lands after "ab".
    ChangeText(Wx(*back), long(Wx(back->substr(0, same)).length()));
}

// --- page notes ----------------------------------------------------------------------------

void CMemoWnd::MoveTo(int x, int y) {
    if (x == m_rcNote.left && y == m_rcNote.top) return;
    const RECT moved{x, y, x + Width(m_rcNote), y + Height(m_rcNote)};
    PlaceWindow(moved);
    if (!m_bCollapsed && GetParent()) GetParent()->Refresh(false);
    Refresh(false);
}

// Returns true only when the note went to the new corner. A refused move does not reach the memo,
// so its stored position stays.
bool CMemoWnd::OnUserMove(POINT topLeft) {
    switch (JudgeMove(m_rcNote, m_rcPage, topLeft)) {
    case MoveVerdict::Ignore: return false;
    case MoveVerdict::Revert:
        // The note stays at its rectangle; the view repaints what the drag went over.
        PlaceWindow(m_rcNote);
        if (GetParent()) GetParent()->Refresh(false);
        return false;
    case MoveVerdict::Accept: break;
    }
    PlaceWindow({topLeft.x, topLeft.y, topLeft.x + Width(m_rcNote), topLeft.y + Height(m_rcNote)});
    if (CMemoAnnotation* owner = Owner()) owner->SetTopLeft(topLeft.x, topLeft.y, m_rcPage);
    Refresh(false);
    return true;
}

// --- reflow notes --------------------------------------------------------------------------

void CReflowMemoWnd::SetPlacement(int x, int y, int scroll) {
    // Only records the values; the window stays where it is until MoveTo or ScrollTo.
    m_x = x, m_y = y, m_nScroll = scroll;
}

void CReflowMemoWnd::MoveTo(int scroll, int x, int y) {
    SetPlacement(x, y, scroll);
    const int top = ReflowNoteTop(y, scroll);
    PlaceWindow({x, top, x + Width(m_rcNote), top + Height(m_rcNote)});
    Refresh(false);
}

// A note outside the visible height is hidden and its window keeps the old rectangle, but
// m_nScroll is still updated. The old state is read before anything changes, because the decision
// to lower compares it with the result.
void CReflowMemoWnd::ScrollTo(int scroll) {
    m_nScroll = scroll;
    auto* site = static_cast<IReflowNoteSite*>(m_pSite);
    const int height = site ? site->ClientHeight() : GetParent()->GetClientSize().y;
    const bool shown = ReflowNoteShown(m_y, scroll, height);
    const int top = ReflowNoteTop(m_y, scroll);
    const bool wasShown = IsShown();
    const wxRect before = GetRect();
    if (shown) PlaceWindow({m_x, top, m_x + Width(m_rcNote), top + Height(m_rcNote)});
    if (shown != wasShown) wxWindow::Show(shown);
    // Lowered only when it comes into view or moves: the column places its notes in every
    // paint, and a lower has the toolkit draw the column under the note again, which would
    // paint the column for as long as a note shows.
    if (shown && (!wasShown || GetRect() != before)) Lower();
}

bool CReflowMemoWnd::OnUserMove(POINT topLeft) {
    PlaceWindow({topLeft.x, topLeft.y, topLeft.x + Width(m_rcNote), topLeft.y + Height(m_rcNote)});
    m_x = topLeft.x;
    // The stored position is the window's top plus the scroll: a drop at 40 with a scroll of 1000
    // is kept as 1040. The sum is made in 64 bits and clamped, as two large ints could overflow.
    m_y = static_cast<int>(std::clamp<int64_t>(int64_t(topLeft.y) + m_nScroll, INT32_MIN, INT32_MAX));
    Refresh(false);
    return true;
}

// --- the page view's notes -----------------------------------------------------------------

std::unique_ptr<NoteWindow> CPageNoteHost::CreateNoteWindow(int x, int y) {
    auto note = std::make_unique<CMemoWnd>(this);
    if (!note->Create(m_pView, x, y, false)) {
        // The half-made window goes with its parent's other children.
        note.release()->Destroy();
        return nullptr;
    }
    return note;
}

// Compares window pointers and does not read through note, so a window already gone is harmless to
// ask about. The type test has to come before the cast.
CMemoAnnotation* CPageNoteHost::OwnerOf(const NoteWindow* note) {
    const auto* list = m_annotations ? m_annotations() : nullptr;
    if (!list || !note) return nullptr;
    for (const auto& a : *list)
        if (a && a->m_type == ANNOT_MEMO && static_cast<CMemoAnnotation*>(a.get())->GetNoteWindow() == note)
            return static_cast<CMemoAnnotation*>(a.get());
    return nullptr;
}

// --- a reflow view's notes ------------------------------------------------------------------

std::unique_ptr<NoteWindow> CReflowNoteHost::CreateNoteWindow(int x, int y) {
    if (!m_view.window) return nullptr;
    auto note = std::make_unique<CReflowMemoWnd>(this);
    if (!note->Create(m_view.window, x, y, true)) return nullptr;
    note->SetPlacement(x, y, ScrollOffset());
    return note;
}

// Matches the memo's reflow window, which is held apart from its page window.
CMemoAnnotation* CReflowNoteHost::OwnerOf(const NoteWindow* note) {
    const auto* list = m_view.annotations ? m_view.annotations() : nullptr;
    if (!list || !note) return nullptr;
    for (const auto& a : *list)
        if (a && a->m_type == ANNOT_MEMO && static_cast<CMemoAnnotation*>(a.get())->GetReflowNoteWindow() == note)
            return static_cast<CMemoAnnotation*>(a.get());
    return nullptr;
}

// Put off with CallAfter because the request comes from the note's own button handler, and the
// window must not go while that runs. The note pointer is captured instead of the memo and only
// compared in OwnerOf; a null memo finds no owner. The host has to outlive the pending call.
void CReflowNoteHost::DeleteMemo(CMemoAnnotation* memo) {
    if (!m_view.window || !m_view.remove) return;
    const NoteWindow* note = memo ? memo->GetReflowNoteWindow() : nullptr;
    // Later, and only if the memo is still there with this note by then.
    m_view.window->CallAfter([this, note] {
        if (CMemoAnnotation* owner = OwnerOf(note)) m_view.remove(owner);
    });
}

int CReflowNoteHost::ClientHeight() const {
    // The view's own figure comes first, then the window's; 0 with neither.
    if (m_view.clientHeight) return m_view.clientHeight();
    return m_view.window ? m_view.window->GetClientSize().y : 0;
}

// Gives each memo that has a page window a new one made by host, carrying the old window's state
// across through the memo. Memos without a window are passed over, and after a failure the loop
// goes on with the others.
void MovePageNotes(const std::vector<std::unique_ptr<CAnnotation>>& annotations, NoteWindowHost* host) {
    for (const auto& a : annotations) {
        if (!a || a->m_type != ANNOT_MEMO) continue;
        auto& memo = static_cast<CMemoAnnotation&>(*a);
        const NoteWindow* old = memo.GetNoteWindow();
        if (!old) continue;
        // Kept in the memo first: should no new window come, the memo loses nothing.
        memo.m_strText = old->GetText();
        memo.m_bCollapsed = old->IsCollapsed();
        memo.m_nFontHeight = old->GetFontHeight();
        const RECT rect = old->GetNoteRect();
        if (!IsEmpty(rect)) memo.m_rcNote = rect;
        // Corner and visibility are held in locals, read before RecreateNoteWindow; old must not
        // be used after that call.
        const POINT position = old->GetPosition();
        const bool visible = old->IsVisible();
        if (!memo.RecreateNoteWindow(host)) {
            LogPrintf("memo note: no window for a memo on page %d", memo.m_nPage);
            continue;
        }
        NoteWindow* note = memo.GetNoteWindow();
        note->SetRect(memo.m_rcPage);
        note->SetText(memo.m_strText);
        if (!IsEmpty(rect)) note->SetNoteRect(rect);
        note->MoveTo(position.x, position.y);
        // Collapsing comes after size and corner, so an open note folds from its final rectangle;
        // showing comes last, with the old window's state.
        note->SetCollapsed(memo.m_bCollapsed);
        note->Show(visible);
    }
}
