/*
 * Carries pictures and text between the program's own forms (gfx::Image, UTF-16 strings) and the
 * system clipboard. The four public functions each open wxTheClipboard, make one transfer and
 * close it again; a failure comes back as false or as an empty image or string. Alpha is dropped
 * on the way out and set opaque on the way in, so a picture's round trip keeps only its colours.
 */
#include "reader/ui/wx_clipboard.h"

#include <wx/bitmap.h>
#include <wx/clipbrd.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include "platform/encoding.h"

namespace {

// GTK hands bitmaps to other programs as PNG.
void EnsurePngHandler() {
    // wxImage owns the handler once added; the lookup keeps later calls from adding another.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
}

}  // namespace

bool WxPictureClipboard::PutImage(const gfx::Image& image) {
    if (image.empty()) return false;
    EnsurePngHandler();
    // The false skips clearing the pixels, since the loop below writes every byte.
    wxImage picture(image.width(), image.height(), false);
    if (!picture.IsOk()) return false;
    unsigned char* rgb = picture.GetData();
    for (int y = 0; y < image.height(); ++y) {
        // Red sits in bits 16 to 23, so 0xFF2040E0 is written as the bytes 20, 40, E0. wxImage
        // rows have no padding, so rgb runs on from one row to the next.
        const uint32_t* row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            *rgb++ = static_cast<unsigned char>(row[x] >> 16);
            *rgb++ = static_cast<unsigned char>(row[x] >> 8);
            *rgb++ = static_cast<unsigned char>(row[x]);
        }
    }
    wxBitmap bitmap(picture);
    // Opened last, so a failed conversion returns without holding the clipboard.
    if (!bitmap.IsOk() || !wxTheClipboard->Open()) return false;
    // The clipboard owns the data object from here on.
    const bool put = wxTheClipboard->SetData(new wxBitmapDataObject(bitmap));
    wxTheClipboard->Close();
    return put;
}

gfx::Image ReadClipboardImage() {
    EnsurePngHandler();
    if (!wxTheClipboard->Open()) return gfx::Image();
    wxBitmapDataObject data;
    const bool got = wxTheClipboard->IsSupported(wxDF_BITMAP) && wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    if (!got || !data.GetBitmap().IsOk()) return gfx::Image();
    const wxImage picture = data.GetBitmap().ConvertToImage();
    auto image = gfx::Image::create(picture.GetWidth(), picture.GetHeight());
    if (!image) return gfx::Image();
    const unsigned char* rgb = picture.GetData();
    for (int y = 0; y < picture.GetHeight(); ++y)
        for (int x = 0; x < picture.GetWidth(); ++x, rgb += 3)
            image->set_pixel(x, y, 0xFF000000u | (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2]);
    return std::move(*image);
}

bool PutClipboardText(const std::u16string& text) {
    if (text.empty() || !wxTheClipboard->Open()) return false;
    // The clipboard owns the data object from here on.
    const bool put = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(platform::Utf16ToUtf8(text))));
    // Flush asks for the text to stay available after the program exits.
    if (put) wxTheClipboard->Flush();
    wxTheClipboard->Close();
    return put;
}

std::u16string ReadClipboardText() {
    if (!wxTheClipboard->Open()) return {};
    wxTextDataObject data;
    // GetData is tried only when text is on offer.
    const bool got = wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    if (!got) return {};
    return platform::Utf8ToUtf16(data.GetText().ToStdString(wxConvUTF8));
}
