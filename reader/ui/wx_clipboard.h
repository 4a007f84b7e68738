#pragma once
// The system clipboard as the document copies pages to it.
#include <string>

#include "reader/document/viewer_document.h"

class WxPictureClipboard : public IPictureClipboard {
public:
    // Puts the picture on the clipboard as a bitmap; false when the clipboard could not be
    // opened or would not take it. The clipboard is never left open.
    bool PutImage(const gfx::Image& image) override;
};

// Puts UTF-16 text (line breaks as LF) on the clipboard as Unicode text; false when the
// clipboard could not be opened or would not take it (what it held stays then).
bool PutClipboardText(const std::u16string& text);
// The clipboard's text, empty when it holds none.
std::u16string ReadClipboardText();

// The clipboard's bitmap as a picture; empty when it holds none.
gfx::Image ReadClipboardImage();
