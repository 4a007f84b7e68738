#pragma once
// What the reader's dialogs share: icons for their lists and trees (a picture of the language
// library cut into squares) and their place over the main window.
#include <cstdint>
#include <memory>
#include <string>

class wxImageList;
class wxString;
class wxBitmap;
namespace gfx {
class Image;
}
class wxTopLevelWindow;
class wxWindow;
class wxPoint;

// Bitmap `id` cut into `side` x `side` icons from the left, pixels of `key` (0xRRGGBB)
// see-through; null (logged by the loader) when the picture is missing or smaller than one.
std::unique_ptr<wxImageList> LoadIconStrip(int id, int side, uint32_t key);

// Centres `dialog` over its parent now and again once it shows: a window manager may place a
// new window by its own rule and ignore where the program asked for it before it showed.
void CentreOverParent(wxTopLevelWindow* dialog);

// String `id` of the language library.
wxString LibraryText(int id);

// A text of a dialog from the language library (a template's texts are kept as strings whose
// id is the template's id times 100 plus the text's number); `fallback` when it has none.
wxString DialogText(int id, const char* fallback);

// Gives the standard buttons of `dialog` (OK, Cancel, Close) their words from the
// language library: the toolkit would label them in the system's language, whatever
// language the reader shows.
void LabelStockButtons(wxWindow* dialog);

// A library picture drawn as it is (no see-through pixels); an empty bitmap for null.
wxBitmap PictureAsBitmap(const gfx::Image* picture);

// Where `window` stands in `top`'s client area, summed from each window's place in its parent
// (a layout a log line reports): the screen's record of a dialog the window manager has just
// placed can lag behind its children's, so that screen places taken of both disagree.
wxPoint PlaceIn(const wxWindow* top, const wxWindow* window);
