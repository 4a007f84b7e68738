/*
 * Keeps one ready cursor per kind, filled in two stages. The constructor gives every slot a stock
 * cursor, so lookups work before any picture is loaded. Load then replaces the slots whose picture
 * decodes and records the new source beside the cursor. A picture that fails affects only its own
 * slot.
 */
#include "reader/pageview/wx/view_cursors.h"

#include <wx/image.h>
#include <wx/imagpng.h>

#include "reader/common/reader_log.h"
#include "res/resource_library.h"

namespace {

// Indexed by kind, so the order matters: kind 3 loads picture 1188.
constexpr int kPictureIds[PageViewCursors::kPictureKinds] = {1093, 1092, 1130, 1188, 1190, 1195,
                                                             1201, 1214, 1215, 1203, 1219};
constexpr int kArrowKind = 13;

// Kinds 2 and 13 have no case of their own and get the arrow from the default.
wxStockCursor StockCursor(int kind) {
    switch (kind) {
    case 0: return wxCURSOR_HAND;
    case 1: return wxCURSOR_SIZING;
    case 3: case 4: case 5: case 6: case 7: return wxCURSOR_PENCIL;
    case 8: return wxCURSOR_BULLSEYE;
    case 9: case 11: return wxCURSOR_CROSS;
    case 10: return wxCURSOR_HAND;
    case 12: return wxCURSOR_IBEAM;
    default: return wxCURSOR_ARROW;
    }
}

// The picture's cursor, or an invalid one when the picture cannot be read.
wxCursor PictureCursor(const res::CursorPicture& picture) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(picture.path), wxBITMAP_TYPE_PNG) || !image.IsOk()) return wxCursor();
    // In window pixels: on a screen of content scale 2 the desktop draws it twice as large.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, picture.hotspotX);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, picture.hotspotY);
    // The cursor takes its hotspot from the image's options, so both must be set before this.
    return wxCursor(image);
}

}  // namespace

PageViewCursors::PageViewCursors() {
    for (int kind = 0; kind < kKinds; ++kind) {
        m_cursors[kind] = wxCursor(StockCursor(kind));
        m_sources[kind] = Source::Stock;
    }
}

void PageViewCursors::Load(const res::ResourceLibrary* library) {
    for (int kind = 0; kind < kPictureKinds; ++kind) {
        const int id = kPictureIds[kind];
        auto picture = library ? library->Cursor(id) : std::nullopt;
        wxCursor cursor = picture ? PictureCursor(*picture) : wxCursor();
        if (!cursor.IsOk()) {
            LogPrintf("cursor %d missing or unreadable: stock cursor for kind %d", id, kind);
            // Cursor and source stay as they were, so on a repeated Load a failing kind keeps the
            // picture loaded earlier.
            continue;
        }
        m_cursors[kind] = cursor;
        m_sources[kind] = Source::Picture;
    }
}

const wxCursor& PageViewCursors::ForKind(int kind) const {
    // Kinds such as -1 or 14 read slot 13, which keeps the index inside the array.
    return m_cursors[kind >= 0 && kind < kKinds ? kind : kArrowKind];
}

PageViewCursors::Source PageViewCursors::SourceOf(int kind) const {
    return m_sources[kind >= 0 && kind < kKinds ? kind : kArrowKind];
}

int PageViewCursors::PictureId(int kind) { return kind >= 0 && kind < kPictureKinds ? kPictureIds[kind] : 0; }
