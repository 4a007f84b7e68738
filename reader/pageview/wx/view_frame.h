#pragma once
// The frame a view's window works in, as the reader's shell serves it: the views ask for it
// here and the shell, which defines it, answers with its own link to the main frame.
#include <memory>

#include "gfx/image.h"
#include "reader/pageview/view_ports.h"

class wxWindow;

std::unique_ptr<IViewFrame> MakeViewFrame(wxWindow* view);

// A copy of the skin's picture for a view to keep (null: no skin, or no memory for it).
inline std::shared_ptr<gfx::Image> CopySkinPicture(const IViewFrame::Skin& skin) {
    if (!skin.picture) return nullptr;
    auto copy = skin.picture->clone();
    return copy ? std::make_shared<gfx::Image>(std::move(*copy)) : nullptr;
}
