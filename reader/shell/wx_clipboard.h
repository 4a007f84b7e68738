#pragma once
// The system clipboard as the document copies pages to it.
#include "reader/document/viewer_document.h"

class WxPictureClipboard : public IPictureClipboard {
public:
    // Puts the picture on the clipboard as a bitmap; false when the clipboard could not be
    // opened or would not take it. The clipboard is never left open.
    bool PutImage(const gfx::Image& image) override;
};

// The clipboard's bitmap as a picture; empty when it holds none.
gfx::Image ReadClipboardImage();
