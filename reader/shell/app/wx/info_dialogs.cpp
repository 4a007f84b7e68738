#include "reader/shell/app/wx/info_dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/rawbmp.h>

#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/gtk_bridge.h"
#include "reader/ui/message_box.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace {

std::shared_ptr<gfx::Image> LibraryPicture(int id) {
    auto library = res::Active();
    const std::string path = library ? library->BitmapPath(id) : std::string();
    return path.empty() ? nullptr : LoadPictureFile(path);
}

// A picture as a wx bitmap with its alpha (pictures are premultiplied).
wxBitmap PictureBitmap(const gfx::Image& picture) {
    wxBitmap bitmap(picture.width(), picture.height(), 32);
    wxAlphaPixelData data(bitmap);
    if (!data) return bitmap;
    wxAlphaPixelData::Iterator row(data);
    for (int y = 0; y < picture.height(); ++y) {
        wxAlphaPixelData::Iterator p = row;
        for (int x = 0; x < picture.width(); ++x, ++p) {
            const uint32_t argb = picture.pixel(x, y);
            const unsigned a = argb >> 24;
            const auto unpremultiply = [a](unsigned c) { return a ? std::min(255u, c * 255 / a) : 0u; };
            p.Red() = static_cast<unsigned char>(unpremultiply((argb >> 16) & 0xFF));
            p.Green() = static_cast<unsigned char>(unpremultiply((argb >> 8) & 0xFF));
            p.Blue() = static_cast<unsigned char>(unpremultiply(argb & 0xFF));
            p.Alpha() = static_cast<unsigned char>(a);
        }
        row.OffsetY(data, 1);
    }
    return bitmap;
}

}  // namespace

std::function<void(wxWindow*)> CAboutDlg::s_openFeedback;

CAboutDlg::CAboutDlg(wxWindow* parent, std::string version)
    : wxDialog(parent, 100, wxEmptyString, wxDefaultPosition, wxSize(400, 300), wxBORDER_NONE),
      m_strVersion(version.empty() ? GetProductVersion() : std::move(version)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_picture = LibraryPicture(IDB_ABOUT);
    if (!m_picture) {
        DoMessageBox(res::LoadString(IDS_NO_MEMORY), MB_ICONERROR, this);
    } else {
        SetClientSize(m_picture->width(), m_picture->height());
    }
    m_pButton = CreateImageButton(this, IDC_ABOUT_FEEDBACK, wxRect(0, 0, 10, 10), IDB_ABOUT_FEEDBACK,
                                  IDB_ABOUT_FEEDBACK_OVER, IDB_ABOUT_FEEDBACK_PRESSED, std::string(), false, 0xFF00FF);
    m_pButton->Move(kButtonX, kButtonY);
    if (!s_openFeedback) {
        m_pButton->Enable(false);
        LogPrintf("about: the feedback form is not built; its button stays disabled");
    }
    m_font = wxFont(wxFontInfo(wxSize(0, 12)).FaceName("Tahoma").Bold());
    // The box names the product, its version and what its button does in the interface's
    // words; the button's caption stands beside it (its picture holds none).
    SetTitle(wxString::FromUTF8(res::TextOr(IDS_ABOUT_TITLE, "About Quorvane Reader")));
    m_strButtonText = res::TextOr(IDS_ABOUT_FEEDBACK_LABEL, "Send feedback");
    m_pButton->SetTipText(m_strButtonText);
    Bind(wxEVT_PAINT, &CAboutDlg::OnPaint, this);
    // Not skipped: a top-level window stretches its only child over its whole client area
    // when it is sized, and the feedback button would then cover the picture and take every
    // click meant for the box.
    Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        // A click anywhere off the button closes the box.
        Close();
        e.Skip();
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (s_openFeedback) s_openFeedback(this);
    }, IDC_ABOUT_FEEDBACK);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        if (IsModal()) EndModal(wxID_CANCEL);
        else Hide();
    });
    if (parent) CentreOnParent();
    else CentreOnScreen();
}

void CAboutDlg::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw(dc);
}

void CAboutDlg::Draw(wxDC& dc) {
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    if (m_picture) dc.DrawBitmap(PictureBitmap(*m_picture), 0, 0, true);
    dc.SetFont(m_font);
    dc.SetTextForeground(*wxBLACK);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxString text = wxString::FromUTF8(res::FormatString(IDS_ABOUT_VERSION, "Version %s", {m_strVersion}));
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, kTextRight - extent.x, kTextBottom - extent.y);
    // The product's name in the band at the top, the button's caption in the band's blue.
    const std::string product = res::LoadString(IDS_PRODUCT_NAME);
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(m_font.Scaled(1.5f));
    dc.DrawText(wxString::FromUTF8(product.empty() ? "Quorvane Reader" : product), kNameX, kNameY);
    dc.SetFont(m_font);
    dc.SetTextForeground(wxColour(0x2B, 0x36, 0x81));
    const wxString caption = wxString::FromUTF8(m_strButtonText);
    const wxSize captionExtent = dc.GetTextExtent(caption);
    const wxSize button = m_pButton ? m_pButton->GetSize() : wxSize(0, 0);
    dc.DrawText(caption, kButtonX - 6 - captionExtent.x, kButtonY + (button.y - captionExtent.y) / 2);
}

CTipDlg::CTipDlg(wxWindow* parent)
    : wxDialog(parent, 1482, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxSTAY_ON_TOP) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_picture = LibraryPicture(IDB_TIP);
    const int width = m_picture ? m_picture->width() : 0, height = m_picture ? m_picture->height() : 0;
    SetSize(width + 36, height + 77);
    m_pOk = new wxButton(this, wxID_OK, "OK");
    m_pCheck = new wxCheckBox(this, IDC_TIP_DONT_SHOW, wxString::FromUTF8(res::LoadString(IDS_TIP_DONT_SHOW)));
    const wxSize ok = m_pOk->GetBestSize();
    m_pOk->SetSize(ok);
    m_pCheck->SetSize(m_pCheck->GetBestSize());
    const int checkY = height + 47 - ok.y;
    m_pCheck->Move(27, checkY);
    m_pCheck->SetValue(false);
    m_pOk->Move(360 - ok.x, checkY - 4);
    Bind(wxEVT_PAINT, &CTipDlg::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CTipDlg::OnLButtonDown, this);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnOK(); }, ID_TIP_OK_KEY);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Dismiss(); });
    // The box has the keyboard while it is up: Enter is its OK, Escape closes it as it stands.
    m_pOk->SetDefault();
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE && !e.HasAnyModifiers()) {
            Dismiss();
            return;
        }
        if ((e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) && !e.HasAnyModifiers()) {
            OnOK();
            return;
        }
        e.Skip();
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        if (!e.IsShown()) return;
        // Lifted and given the keyboard once the window manager has mapped it.
        CallAfter([this] {
            if (!IsShown()) return;
            Raise();
            m_pOk->SetFocus();
        });
    });
    if (parent) CentreOnParent();
}

void CTipDlg::Dismiss() {
    Hide();
    LogPrintf("tip closed");
    if (m_onClosed) m_onClosed();
}

void CTipDlg::OnOK() {
    if (m_pCheck->IsChecked()) {
        if (m_pShowFlag) *m_pShowFlag = 0;
        m_pCheck->SetValue(false);
    }
    Dismiss();
}

void CTipDlg::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (m_picture) dc.DrawBitmap(PictureBitmap(*m_picture), 5, 5, true);
}

void CTipDlg::OnLButtonDown(wxMouseEvent& e) {
    // The whole body drags the box, as a caption would.
    const wxPoint screen = ClientToScreen(e.GetPosition());
    BeginWindowDrag(this, FrameHit::Caption, screen.x, screen.y);
}
