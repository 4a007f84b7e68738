#pragma once
// The options dialog's decisions without windows: the cover and background skins found in
// their folders, the rows chosen in their lists, the gap number's limit, whether the settings
// go back to their defaults at exit, and the previews' pictures.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/records/settings.h"

namespace gfx {
class Image;
class Surface;
}

// Cover skins of `folder`: files "Bookcover<NAME>1p_back.<ext>" (.jpg, .bmp, .gif, .jpeg;
// title and extension compared without regard to case) whose siblings "1p_front", "2p_back"
// and "2p_front" of the same extension are there too. NAME is the upper-cased title after its
// nine first characters, up to its last "1P_BACK"; an empty name, one equal to `defaultName`
// (without regard to case) and one that would leave the folder are skipped. By file name.
std::vector<std::string> FindCoverSkins(const std::string& folder, const std::string& defaultName);
// Background skins of `folder`: files "Reader_BG<NAME>.<ext>", NAME the upper-cased title after
// its nine first characters; a name equal to `defaultName` (exactly), an empty one and one
// that would leave the folder are skipped. By file name.
std::vector<std::string> FindBackgroundSkins(const std::string& folder, const std::string& defaultName);
// The row whose text equals `name` without regard to case; `fallback` when none does.
int RowOfName(const std::vector<std::string>& rows, const std::string& name, int fallback);

// The gap edit's number: digits only, at most 1000; none (the dialog warns and stays) else.
std::optional<int> GapFromText(const std::string& text);
constexpr int kMaxGap = 1000;

// Whether the reader's settings are removed at exit instead of written: the defaults were
// applied in the dialog, the display options are the defaults in every byte, and no skin was
// chosen since (a chosen skin would be lost with them).
bool SettingsGoBackToDefaults(bool defaultsApplied, const tagViewModeSetting& block, bool skinChosen);

// What a preview shows: a picture, a fill colour, or nothing.
struct PreviewContent {
    std::shared_ptr<gfx::Image> picture;
    std::optional<uint32_t> fill;  // 0xAARRGGBB
};
constexpr uint32_t kNoBackgroundGrey = 0xFF5A5A5A;
constexpr int kDefaultCoverResource = 1095;
constexpr int kDefaultBackgroundPicture = 1474;
// The cover skin `name`'s two-page front picture (the built-in one for the default skin or a
// skin whose file is missing); the background `name` (grey for none, the built-in picture for
// the default, nothing for a missing file). A picture that does not decode gives nothing.
PreviewContent CoverPreview(const std::string& name);
PreviewContent BackgroundPreview(const std::string& name);
// A preview in the rectangle (x, y, w, h) of the surface: white with a black border one pixel
// outside it, then the fill over the whole rectangle or the picture scaled by the smaller ratio
// and centred.
void DrawPreview(gfx::Surface& surface, int x, int y, int w, int h, const PreviewContent& content);
