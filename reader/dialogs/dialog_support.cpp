/*
 * Serves dialogs with small independent helpers: it turns pictures into wx icons and bitmaps,
 * fetches labels from the language library, and works out window positions. The functions share no
 * state; pixels are read as 0xRRGGBB in the low 24 bits.
 */
#include "reader/dialogs/dialog_support.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/toplevel.h>

#include "reader/ui/flat_button.h"
#include "res/resource_library.h"

std::unique_ptr<wxImageList> LoadIconStrip(int id, int side, uint32_t key) {
    std::shared_ptr<gfx::Image> strip = LoadLibraryPicture(id);
    if (!strip || side <= 0 || strip->height() < side || strip->width() < side) return nullptr;
    // Columns left over at the right are dropped: a picture 83 wide with side 16 gives 5 icons and
    // 3 unused columns. Icon i becomes image number i of the list.
    const int count = strip->width() / side;
    auto images = std::make_unique<wxImageList>(side, side, true, count);
    for (int i = 0; i < count; ++i) {
        wxImage icon(side, side);
        icon.InitAlpha();
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The picture's own alpha is cut off, so only an exact match with the key makes a
                // pixel see-through.
                const uint32_t p = strip->pixel(i * side + x, y) & 0xFFFFFF;
                icon.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
                icon.SetAlpha(x, y, p == key ? 0 : 0xFF);
            }
        images->Add(wxBitmap(icon));
    }
    return images;
}

void CentreOverParent(wxTopLevelWindow* dialog) {
    if (dialog->GetParent()) dialog->CentreOnParent();
    else dialog->CentreOnScreen();
    // Just after it shows, the window's own size may not be known yet: the size it was given
    // before is used.
    dialog->Bind(wxEVT_SHOW, [dialog, size = dialog->GetSize()](wxShowEvent& e) {
        e.Skip();
        wxWindow* parent = dialog->GetParent();
        if (!e.IsShown() || !parent) return;
        // Put off until the show event has been handled. A parent at x 100, 800 wide, and a dialog
        // 300 wide give 100 + 250 = 350. This happens at each show, so a dialog moved and shown
        // again is centred anew.
        dialog->CallAfter([dialog, parent, size] {
            const wxRect over = parent->GetScreenRect();
            dialog->Move(over.x + (over.width - size.x) / 2, over.y + (over.height - size.y) / 2);
        });
    });
}

wxString LibraryText(int id) { return wxString::FromUTF8(res::LoadString(id)); }

wxString DialogText(int id, const char* fallback) {
    const std::string text = res::LoadString(id);
    return wxString::FromUTF8(text.empty() ? std::string(fallback) : text);
}

// Looks at direct children only and must run after the buttons are made; new labels can need other
// sizes, so lay out afterwards.
void LabelStockButtons(wxWindow* dialog) {
    struct Stock {
        int id;
        int text;
        const char* fallback;
    };
    static const Stock kStock[] = {
        {wxID_OK, 25002, "OK"}, {wxID_CANCEL, 16101, "Cancel"}, {wxID_CLOSE, 61639, "Close"}};
    if (!dialog) return;
    for (wxWindow* child : dialog->GetChildren()) {
        auto* button = dynamic_cast<wxButton*>(child);
        if (!button) continue;
        for (const Stock& stock : kStock)
            if (button->GetId() == stock.id)
                button->SetLabel(DialogText(stock.text, stock.fallback));
    }
}

// Alpha is ignored, so the result is opaque; a missing or empty picture gives an invalid bitmap.
wxBitmap PictureAsBitmap(const gfx::Image* picture) {
    if (!picture || picture->width() <= 0 || picture->height() <= 0) return wxBitmap();
    wxImage image(picture->width(), picture->height());
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width(); ++x) {
            const uint32_t p = picture->pixel(x, y);
            image.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
    return wxBitmap(image);
}

wxPoint PlaceIn(const wxWindow* top, const wxWindow* window) {
    wxPoint at;
    // Sums positions up to but without `top`: a control at (5, 5) in a panel at (10, 20) gives
    // (15, 25), and `top` itself (0, 0).
    for (; window && window != top; window = window->GetParent()) at += window->GetPosition();
    return at;
}
