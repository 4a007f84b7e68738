/*
 * Draws the floating page slider and turns mouse, keyboard and button input into calls on the
 * frame's hooks. The model holds the page numbers, geometry and markers: handlers hand it
 * coordinates, it answers with a target, and Jump or the navigate hook carries that out. News
 * comes back through SetDocument, SetCurrentPage and the like, which change the model before they
 * repaint. A document must be attached before the window can be shown or drawn. The marker menu
 * works on what the model selected at the right click, so the selection comes before the menu.
 */
#include "reader/shell/bars/wx/page_slider.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/popupwin.h>
#include <wx/stattext.h>

#include "reader/common/reader_log.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/gtk_bridge.h"
#include "reader/ui/menu_ids.h"
#include "reader/shell/bars/wx/mini_frame.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

namespace {

constexpr uint32_t kSliderKey = 0xFF00FF;
constexpr int kDefaultWidth = 400, kDefaultHeight = 80;
constexpr int kTipHideMs = 3000;
const wxColour kMarkerLine(244, 244, 244);

// Converts pixel by pixel, since wxImage keeps colour and alpha apart and wants colour that is not
// premultiplied. A picture in a format other than Argb32 gets no alpha and comes out opaque.
wxBitmap SliderBitmap(const gfx::Image& image) {
    wxImage out(image.width(), image.height());
    const bool alpha = image.format() == gfx::PixelFormat::Argb32;
    if (alpha) out.InitAlpha();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t p = image.pixel(x, y);
            const int a = alpha ? static_cast<int>(p >> 24) : 255;
            // Pictures with alpha come premultiplied.
            auto channel = [&](int shift) {
                // Undoes the premultiplication: alpha 128 with a stored 64 gives 64 * 255 / 128 =
                // 127. Alpha 0 is not divided by, and the cap at 255 keeps a channel larger than
                // its alpha from wrapping in the unsigned char.
                const int c = static_cast<int>((p >> shift) & 0xFF);
                return static_cast<unsigned char>(alpha && a > 0 ? std::min(255, c * 255 / a) : c);
            };
            out.SetRGB(x, y, channel(16), channel(8), channel(0));
            if (alpha) out.SetAlpha(x, y, static_cast<unsigned char>(a));
        }
    return wxBitmap(out);
}

}  // namespace

CPageSlider::CPageSlider(wxWindow* frame)
    : wxFrame(frame, wxID_ANY, wxString(), wxDefaultPosition, wxSize(kDefaultWidth, kDefaultHeight),
              wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxBORDER_NONE),
      m_frame(frame),
      m_tipTimer(this) {
    // wxAutoBufferedPaintDC, which OnPaint uses, requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    UseSmallIcon(this);
    // The window manager's close (Alt+F4 while the slider is its active window) is the
    // reader's, as the key is when the slider sees it.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // The event is not skipped, so the default handler, which would destroy the slider, does
        // not run. A close that cannot be vetoed is still passed to the frame.
        if (e.CanVeto()) e.Veto();
        if (m_frame) m_frame->Close();
    });
    // Picture 1386 stands in when 1471 cannot be loaded. The window takes the background's size
    // here because the close button is placed by the client width further down.
    m_background = LoadLibraryPicture(1471);
    if (!m_background) m_background = LoadLibraryPicture(1386);
    m_track = LoadLibraryPicture(1387);
    m_marker = LoadLibraryPicture(1388);
    if (m_background) SetSize(m_background->width(), m_background->height());
    if (m_track) m_model.SetTrackSize(m_track->width(), m_track->height());
    if (m_marker) m_model.SetMarkerSize(m_marker->width(), m_marker->height());

    wxFont font(wxFontInfo(wxSize(0, 12)).Family(wxFONTFAMILY_SWISS).FaceName(wxString::FromUTF8(res::LoadString(61481))));
    SetFont(font);

    // Builds one button; a `disabled` of 0 means it has no disabled picture. SetBackImage gets a
    // bare pointer, and m_pictures keeps the image alive as long as the slider.
    auto make = [this](int id, int normal, int over, int pressed, int disabled, int tip) {
        CFlatButton* b = CreateImageButtonEx(this, id, wxRect(), normal, over, pressed, tip, false, kSliderKey);
        if (disabled)
            if (auto picture = LoadLibraryPicture(disabled)) {
                b->SetBackImage(picture.get(), 0x000000);
                m_pictures.push_back(std::move(picture));
            }
        return b;
    };
    m_close = make(kCloseId, 1399, 1398, 1401, 0, 61639);
    m_previous = make(kPreviousId, 1414, 1417, 1416, 1415, 61459);
    m_next = make(kNextId, 1418, 1413, 1420, 1419, 61460);
    const wxSize client = GetClientSize();
    m_close->Move(client.x - 5 - m_close->GetSize().x, 4);
    m_previous->Move(9, 49);
    m_next->Move(9 + m_previous->GetSize().x, 49);
    UpdateArrows();

    Bind(wxEVT_PAINT, &CPageSlider::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CPageSlider::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CPageSlider::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CPageSlider::OnMotion, this);
    Bind(wxEVT_RIGHT_DOWN, &CPageSlider::OnRightDown, this);
    Bind(wxEVT_RIGHT_UP, &CPageSlider::OnRightUp, this);
    Bind(wxEVT_BUTTON, &CPageSlider::OnButton, this);
    Bind(wxEVT_CHAR_HOOK, &CPageSlider::OnCharHook, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_tip) m_tip->Hide();
    });
}

CPageSlider::~CPageSlider() {
    m_tipTimer.Stop();
    if (m_tip) m_tip->Destroy();
}

CFlatButton* CPageSlider::Button(int id) const {
    switch (id) {
        case kCloseId: return m_close;
        case kPreviousId: return m_previous;
        case kNextId: return m_next;
        default: return nullptr;
    }
}

void CPageSlider::SetDocument(const ISliderDocument* document, bool screenPages) {
    m_model.SetDocument(document, screenPages);
    UpdateArrows();
    Refresh();
}

// The model lets go of the document before the window hides, so a later Show(true) is refused
// until SetDocument attaches one again.
void CPageSlider::Detach() {
    m_model.Detach();
    wxFrame::Show(false);
}

void CPageSlider::SetPageCount(int count) {
    m_model.SetPageCount(count);
    Refresh();
}

void CPageSlider::SetCurrentPage(int page) {
    m_model.SetCurrentPage(page);
    UpdateArrows();
    Refresh();
}

void CPageSlider::ShowPages(bool screenPages, int count, int current) {
    m_model.ShowPages(screenPages, count, current);
    UpdateArrows();
    Refresh();
}

void CPageSlider::RebuildMarkers() {
    m_model.RebuildMarkers();
    Refresh();
}

void CPageSlider::UpdateArrows() {
    m_previous->Enable(!m_model.PreviousDisabled());
    m_next->Enable(!m_model.NextDisabled());
}

// The clamped value is stored even where the screen is not composited and nothing changes to the
// eye, so Alpha() still reports it: 300 becomes 255.
void CPageSlider::SetAlpha(int alpha) {
    m_alpha = std::clamp(alpha, 0, 255);
    if (ScreenIsComposited()) SetTransparent(static_cast<wxByte>(m_alpha));
}

bool CPageSlider::Show(bool show) {
    if (show && !m_model.Document()) return false;
    return wxFrame::Show(show);
}

void CPageSlider::OnPaint(wxPaintEvent&) {
    // The DC is made before the early return because a paint handler has to create one even when
    // it draws nothing.
    wxAutoBufferedPaintDC dc(this);
    if (!m_model.Document()) return;
    const wxSize size = GetClientSize();
    if (m_background) {
        dc.DrawBitmap(SliderBitmap(*m_background), 0, 0);
    } else {
        dc.SetBrush(wxBrush(wxColour(43, 54, 129)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(wxPoint(0, 0), size);
    }
    const RECT track = m_model.Track();
    const int filled = m_model.ProgressWidth();
    // GetSubBitmap needs a non-empty rectangle inside the bitmap, hence the test for a positive
    // width and the cut to the picture's width: a progress of 250 on a track picture 200 wide
    // draws 200.
    if (m_track && filled > 0)
        dc.DrawBitmap(SliderBitmap(*m_track).GetSubBitmap(wxRect(0, 0, std::min(filled, m_track->width()), m_track->height())),
                      track.left, track.top);
    if (m_marker) {
        const wxBitmap marker = SliderBitmap(*m_marker);
        for (const CPageSliderModel::Marker& m : m_model.Markers()) {
            dc.DrawBitmap(marker, m.rect.left, m.rect.top, true);
            dc.SetPen(wxPen(kMarkerLine, 2));
            const int x = (m.rect.left + m.rect.right) / 2;
            dc.DrawLine(x, track.top, x, track.bottom);
        }
    }
    dc.SetFont(GetFont());
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawLabel(wxString::FromUTF8(m_model.CountText()), wxRect(67, 54, 56, 13), wxALIGN_CENTER);
    const std::string hover = m_model.HoverText();
    if (!hover.empty()) {
        const wxRect box(207, 54, 183, 13);
        const wxString text = wxControl::Ellipsize(wxString::FromUTF8(hover), dc, wxELLIPSIZE_END, box.width);
        dc.DrawLabel(text, box, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
    }
}

void CPageSlider::Jump(const CPageSliderModel::Jump& jump) {
    if (jump.screenPage) {
        if (m_hooks.gotoScreenPage) m_hooks.gotoScreenPage(jump.page);
    } else if (m_hooks.gotoPage) {
        m_hooks.gotoPage(jump.page);
    }
}

// A press in the top band moves the window and neither captures the mouse nor jumps. Below it the
// mouse is captured, so the release arrives even outside the window and OnLeftUp can clear
// m_dragging, which holds back page tips in the meantime.
void CPageSlider::OnLeftDown(wxMouseEvent& e) {
    if (e.GetY() < CPageSliderModel::kDragBand) {
        const wxPoint screen = ClientToScreen(e.GetPosition());
        BeginWindowDrag(this, FrameHit::Caption, screen.x, screen.y);
        return;
    }
    if (!HasCapture()) CaptureMouse();
    m_dragging = true;
    if (auto jump = m_model.ClickTarget(e.GetX(), e.GetY())) Jump(*jump);
    Refresh();
}

void CPageSlider::OnLeftUp(wxMouseEvent&) {
    if (HasCapture()) ReleaseMouse();
    m_dragging = false;
}

void CPageSlider::ShowTip(const wxPoint& screen, const std::string& text) {
    m_tipText = text;
    if (!m_tip) {
        m_tip = new wxPopupWindow(this, wxBORDER_SIMPLE);
        m_tip->SetBackgroundColour(wxColour(255, 255, 225));
        new wxStaticText(m_tip, wxID_ANY, wxString(), wxPoint(3, 1));
    }
    // The label is looked up as the popup's first child, so no other child may be created before
    // it.
    auto* label = static_cast<wxStaticText*>(m_tip->GetChildren().GetFirst()->GetData());
    label->SetLabel(wxString::FromUTF8(text));
    m_tip->SetSize(label->GetBestSize() + wxSize(6, 2));
    m_tip->Position(screen, wxSize(0, 0));
    // Shown at once, gone after three seconds, no fading.
    m_tip->Show();
    // Starting a running timer again restarts it, so the time counts from the latest tip.
    m_tipTimer.StartOnce(kTipHideMs);
}

bool CPageSlider::TipShown() const { return m_tip && m_tip->IsShown(); }

void CPageSlider::OnMotion(wxMouseEvent& e) {
    // PageAt answers with a 0-based page, hence the + 1 in the tip. The tip is shown again only
    // when its place has changed; otherwise a motion event without movement would bring back a tip
    // the timer has just hidden.
    if (auto page = m_model.PageAt(e.GetX(), e.GetY()); page && !m_dragging) {
        const wxPoint at = ClientToScreen(e.GetPosition()) + wxPoint(20, 20);
        if (at != m_lastTip) {
            m_lastTip = at;
            ShowTip(at, std::to_string(*page + 1));
        }
    }
    if (m_model.SetHover(e.GetX(), e.GetY())) Refresh();
}

void CPageSlider::OnRightDown(wxMouseEvent& e) { m_rightDown = e.GetPosition(); }

int CPageSlider::TrackMarkerMenu(wxMenu& menu, const wxPoint& at) { return GetPopupMenuSelectionFromUser(menu, at); }

void CPageSlider::OnRightUp(wxMouseEvent& e) {
    if (e.GetPosition() != m_rightDown) return;
    // MenuGoTo and MenuBookmark answer for this selection once the menu has closed.
    m_model.SelectForMenu(e.GetX(), e.GetY());
    wxMenu menu;
    std::shared_ptr<res::ResourceLibrary> library = res::Active();
    std::optional<res::MenuItem> loaded = library ? res::LoadMenu(*library, 1147) : std::nullopt;
    if (!loaded || loaded->items.size() < 3) {
        LogPrintf("page slider: menu 1147 is missing");
        return;
    }
    // The marker menu is the third entry of the resource, which the size test above guarantees.
    // Ids go through WxIdForCommand here and back through CommandForWxId after the choice.
    for (const res::MenuItem& item : loaded->items[2].items) {
        if (item.kind == res::MenuItem::Kind::Separator) {
            menu.AppendSeparator();
            continue;
        }
        menu.Append(WxIdForCommand(item.id), wxString::FromUTF8(item.label));
        if (item.id == kCommandEdit && !m_hooks.editBookmark) menu.Enable(WxIdForCommand(item.id), false);
    }
    const int chosen = TrackMarkerMenu(menu, e.GetPosition());
    if (chosen != wxID_NONE) RunMenuCommand(CommandForWxId(chosen));
}

void CPageSlider::RunMenuCommand(int command) {
    switch (command) {
        case kCommandGoTo:
            if (auto jump = m_model.MenuGoTo()) Jump(*jump);
            Refresh();
            break;
        case kCommandEdit:
            if (auto id = m_model.MenuBookmark(); id && m_hooks.editBookmark && m_hooks.editBookmark(*id)) {
                RebuildMarkers();
                Refresh();
            }
            break;
        case kCommandDelete:
            // The id is read before the selection is cleared. Clearing it keeps a later command
            // from naming the removed bookmark, and RebuildMarkers then repaints.
            if (auto id = m_model.MenuBookmark()) {
                if (m_hooks.removeBookmark) m_hooks.removeBookmark(*id);
                m_model.ClearMenuSelection();
                RebuildMarkers();
            }
            break;
        default: break;
    }
}

void CPageSlider::OnButton(wxCommandEvent& e) {
    switch (e.GetId()) {
        case kCloseId:
            // Queued rather than processed here, so the frame acts after the button's own event
            // has finished; wxQueueEvent takes ownership of the new event.
            wxQueueEvent(m_frame, new wxCommandEvent(wxEVT_MENU, WxIdForCommand(kCommandSliderOff)));
            break;
        case kPreviousId:
            if (const int command = m_model.PreviousCommand(); command && m_hooks.navigate) m_hooks.navigate(command);
            break;
        case kNextId:
            if (const int command = m_model.NextCommand(); command && m_hooks.navigate) m_hooks.navigate(command);
            break;
        default: e.Skip();
    }
}

void CPageSlider::OnCharHook(wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_F4 && e.AltDown()) {
        // Closing waits until this key event is over, since it can destroy the slider, a child of
        // the frame. The lambda copies m_frame and does not touch the slider.
        m_frame->CallAfter([frame = m_frame] { frame->Close(); });
        return;
    }
    const int code = e.GetKeyCode();
    // VirtualKeyOf gives the form IsViewKey tests, while the view is sent the wx code. A key that
    // is no view key, or that finds no view, is skipped so that wx delivers it in the usual way.
    wxWindow* view = IsViewKey(CNZMiniFrameWnd::VirtualKeyOf(code)) && m_hooks.keyView ? m_hooks.keyView() : nullptr;
    if (view)
        SendKeyToView(view, code);
    else
        e.Skip();
}
