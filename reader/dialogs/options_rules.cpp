/*
 * Finds skins in a folder by their file names, turns a chosen skin into a preview picture and
 * paints it, and decides a few questions about typed text and stored settings. Both finders go
 * through one folder scan, which drops other extensions and whatever is not a regular file, so
 * they only have to cut the name out of the title. The preview functions resolve a name through
 * the reader's path helpers and return a PreviewContent, which DrawPreview paints. No function
 * here keeps state between calls.
 */
#include "reader/dialogs/options_rules.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "gfx/codec.h"
#include "gfx/image.h"
#include "gfx/surface.h"
#include "platform/paths.h"
#include "reader/common/reader_utils.h"

namespace {

const char* const kSkinExtensions[] = {".jpg", ".bmp", ".gif", ".jpeg"};

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool StartsIgnoringCase(const std::string& text, const std::string& start) {
    return text.size() >= start.size() && strncasecmp(text.c_str(), start.c_str(), start.size()) == 0;
}

std::string Upper(std::string text) {
    // Only the letters a to z change and each stays one byte, so offsets in the result are those
    // of the file's own title.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A file of the folder split at its last '.': title and extension (with its '.').
struct SkinFile {
    std::string title, extension;
};

// The regular files of `folder` with a skin extension, by file name; none when the folder
// cannot be read.
std::vector<SkinFile> SkinFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) names.emplace_back(e->d_name);
        closedir(dir);
    }
    // In the order of their names without regard to case, as the skins' first home listed them.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    std::vector<SkinFile> files;
    for (const std::string& name : names) {
        const size_t dot = name.rfind('.');
        // "a.b.jpg" gives the title "a.b" and the extension ".jpg". A name without a '.', or with
        // its last one in front such as ".jpg", is passed over.
        if (dot == std::string::npos || dot == 0) continue;
        const std::string extension = name.substr(dot);
        if (std::none_of(std::begin(kSkinExtensions), std::end(kSkinExtensions),
                         [&](const char* e) { return SameIgnoringCase(extension, e); }))
            continue;
        struct stat st {};
        // stat follows links, so a link to a regular file counts, while a folder named "x.jpg"
        // does not.
        if (stat(platform::JoinPath(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({name.substr(0, dot), extension});
    }
    return files;
}

std::shared_ptr<gfx::Image> ReadPicture(const std::string& path) {
    if (path.empty()) return nullptr;
    gfx::Result<gfx::Image> image = gfx::read_file(path);
    // A failed read and a picture without area both become null; DrawPreview relies on this when
    // it divides by the width and height.
    if (!image || image->width() <= 0 || image->height() <= 0) return nullptr;
    return std::make_shared<gfx::Image>(std::move(*image));
}

}  // namespace

std::vector<std::string> FindCoverSkins(const std::string& folder, const std::string& defaultName) {
    std::vector<std::string> names;
    for (const SkinFile& f : SkinFiles(folder)) {
        if (!StartsIgnoringCase(f.title, "Bookcover")) continue;
        const std::string upper = Upper(f.title);
        const size_t back = upper.rfind("1P_BACK");
        // "Bookcoverblue1p_back.jpg" has its "1P_BACK" at 13, so the name is the 4 characters from
        // 9 on, "BLUE". A position below 9 would make the subtraction wrap around.
        if (back == std::string::npos || back < 9) continue;
        const std::string name = upper.substr(9, back - 9);
        if (name.empty() || SameIgnoringCase(name, defaultName) || !SafeSkinName(name)) continue;
        // The name is upper-cased by now and may differ from the spelling on disk, so the siblings
        // are looked up without regard to case. After the first missing one the && skips the other
        // lookups.
        bool complete = true;
        for (const char* sibling : {"1p_front", "2p_back", "2p_front"})
            complete = complete && !FindFileIgnoringCase(folder, "Bookcover" + name + sibling + f.extension).empty();
        if (complete) names.push_back(name);
    }
    return names;
}

std::vector<std::string> FindBackgroundSkins(const std::string& folder, const std::string& defaultName) {
    std::vector<std::string> names;
    for (const SkinFile& f : SkinFiles(folder)) {
        if (!StartsIgnoringCase(f.title, "Reader_BG")) continue;
        // "Reader_BG" is nine characters long: "reader_bgPaper.jpg" gives "PAPER".
        const std::string name = Upper(f.title).substr(9);
        if (name.empty() || name == defaultName || !SafeSkinName(name)) continue;
        names.push_back(name);
    }
    return names;
}

int RowOfName(const std::vector<std::string>& rows, const std::string& name, int fallback) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (SameIgnoringCase(rows[i], name)) return static_cast<int>(i);
    return fallback;
}

std::optional<int> GapFromText(const std::string& text) {
    // Nine digits at most keep std::stoi within an int, since 999999999 is below 2147483647. Signs
    // and spaces are refused, leading zeros are not: "007" gives 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int value = std::stoi(text);
    if (value > kMaxGap) return std::nullopt;
    return value;
}

bool SettingsGoBackToDefaults(bool defaultsApplied, const tagViewModeSetting& block, bool skinChosen) {
    // Comparing the serialized forms means that an option changed and then set back still counts
    // as a default.
    return defaultsApplied && block.Serialize() == tagViewModeSetting().Serialize() && !skinChosen;
}

PreviewContent CoverPreview(const std::string& name) {
    const std::string path = GetCoverFilePath(name, 2);
    if (path == kNotExist || path == kDefaultCover) return {ReadPicture(ImageResourcePath(kDefaultCoverResource, "JPEG")), {}};
    return {ReadPicture(path), {}};
}

PreviewContent BackgroundPreview(const std::string& name) {
    const std::string path = GetBackgroundFilePath(name);
    if (path == kNoBg) return {nullptr, kNoBackgroundGrey};
    if (path == kNotExist) return {};
    if (path == kDefaultBg) return {ReadPicture(ImageResourcePath(kDefaultBackgroundPicture, "JPEG")), {}};
    return {ReadPicture(path), {}};
}

void DrawPreview(gfx::Surface& surface, int x, int y, int w, int h, const PreviewContent& content) {
    if (w <= 0 || h <= 0) return;
    surface.fill_rect(x - 1, y - 1, w + 2, h + 2, 0xFF000000);
    surface.fill_rect(x, y, w, h, 0xFFFFFFFF);
    if (content.fill) {
        surface.fill_rect(x, y, w, h, *content.fill);
        return;
    }
    const gfx::Image* picture = content.picture.get();
    if (!picture) return;
    // A 400 by 300 picture in a 100 by 60 rectangle has the ratios 0.25 and 0.2; 0.2 wins, so it
    // is drawn 80 by 60 and starts 10 pixels in from the left. The ratio may exceed 1, so small
    // pictures are enlarged.
    const double ratio = std::min(static_cast<double>(w) / picture->width(), static_cast<double>(h) / picture->height());
    const double dw = picture->width() * ratio, dh = picture->height() * ratio;
    surface.draw_pixels(reinterpret_cast<const uint32_t*>(picture->data()), picture->width(), picture->height(),
                        static_cast<int>(picture->stride()), x + (w - dw) / 2,
                        y + (h - dh) / 2, dw, dh, true);
}
