#pragma once
// Icons of the dialogs' lists and trees: a picture of the language library cut into squares.
#include <cstdint>
#include <memory>

class wxImageList;

// Bitmap `id` cut into `side` x `side` icons from the left, pixels of `key` (0xRRGGBB)
// see-through; null (logged by the loader) when the picture is missing or smaller than one.
std::unique_ptr<wxImageList> LoadIconStrip(int id, int side, uint32_t key);
