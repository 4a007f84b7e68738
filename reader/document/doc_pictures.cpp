// C2DViewerDoc's pictures: pages for drawing, covers, thumbnails, figures, pages decoded for
// printing, export and the clipboard, and the book-edge pictures.
#include <algorithm>
#include <exception>

#include "doclib/decode_mgr.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "gfx/codec.h"
#include "gfx/scale.h"
#include "gfx/surface.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/common/warp.h"
#include "reader/document/view_rules.h"
#include "reader/document/viewer_doc.h"
#include "reader/records/settings.h"

namespace {

// Built-in cover pictures of the language library.
constexpr int kCoverTwoPageFront = 1095;
constexpr int kCoverTwoPageBack = 1097;
constexpr int kCoverOnePageFront = 1139;
constexpr int kCoverOnePageBack = 1146;

// Null stands for both an empty image and a failed conversion, so callers need a single test.
PicturePtr ToPicture(const gfx::Image& image) {
    if (image.empty()) return nullptr;
    gfx::Result<gfx::Picture> picture = gfx::Picture::from_image(image, gfx::dib::RowOrder::BottomUp);
    if (!picture) return nullptr;
    return std::make_shared<const gfx::Picture>(std::move(*picture));
}

// The reverse of ToPicture, with failure reported as an empty image rather than an error. The
// caller picks the row order.
gfx::Image ToImage(const gfx::Picture& picture, gfx::dib::RowOrder rows) {
    if (picture.empty()) return gfx::Image();
    gfx::Result<gfx::Image> image = picture.to_image(rows);
    return image ? std::move(*image) : gfx::Image();
}

gfx::Image Rotated180(const gfx::Image& source) {
    // The copy starts with undefined pixels, which is fine because the loops below write every one
    // of them.
    gfx::Result<gfx::Image> copy = gfx::Image::create_unfilled(source.width(), source.height(), source.format());
    if (!copy) return gfx::Image();
    const int w = source.width(), h = source.height();
    for (int y = 0; y < h; ++y) {
        const uint32_t* from = source.row(y);
        // Flipping rows and columns together makes a half turn, not a mirror image: in a 4 by 3
        // picture the pixel at column 0, row 0 lands at column 3, row 2.
        uint32_t* to = copy->row(h - 1 - y);
        for (int x = 0; x < w; ++x) to[w - 1 - x] = from[x];
    }
    return std::move(*copy);
}

// Every colour channel to three quarters (truncated); alpha stays.
void Darken(gfx::Image& image) {
    for (int y = 0; y < image.height(); ++y) {
        uint32_t* row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t p = row[x];
            // Each channel is multiplied before it is divided, so small values keep their
            // precision: 255 becomes 765 / 4 = 191, and 2 becomes 6 / 4 = 1.
            const uint32_t r = ((p >> 16) & 0xFF) * 3 / 4, g = ((p >> 8) & 0xFF) * 3 / 4, b = (p & 0xFF) * 3 / 4;
            row[x] = (p & 0xFF000000u) | (r << 16) | (g << 8) | b;
        }
    }
}

// At most `limit` characters of a UTF-8 text, never cutting one in two.
std::string FirstChars(const std::string& text, size_t limit) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls on
        // the first byte of the character after the last allowed one: "aéb" is four bytes, and a
        // limit of 2 stops at byte 3, keeping "aé" whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == limit) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

}  // namespace

// --- sizes ------------------------------------------------------------------------------

bool C2DViewerDoc::GetPageImageSize(int page, tagSIZE& size) const {
    // Cleared before any check, so a false return for a missing book leaves no stale size behind.
    size = tagSIZE{};
    const int total = GetTotalPage();
    if (!m_pLBFObject || !GetDecodeMgr() || total <= 0) return false;
    size = m_pLBFObject->GetImageSize(std::clamp(ToBookOrder(page), 0, total - 1), 1);
    return size.cx > 0 && size.cy > 0;
}

// Unlike GetPageImageSize, this takes the page as an index into the book and does not pass it
// through ToBookOrder. Out-of-range pages take the size of the first or last page.
bool C2DViewerDoc::GetLayoutPageSize(int page, tagSIZE& size) const {
    size = tagSIZE{};
    const int total = GetTotalPage();
    if (!m_pLBFObject || !GetDecodeMgr() || total <= 0) return false;
    size = m_pLBFObject->GetImageSize(std::clamp(page, 0, total - 1), 0);
    return size.cx > 0 && size.cy > 0;
}

bool C2DViewerDoc::GetThumbnailSize(int page, tagSIZE& size) const {
    size = tagSIZE{};
    const int total = GetTotalPage();
    if (!m_pLBFObject || total <= 0) return false;
    // The covers (-1, total) ask too: they take the nearest page's size.
    const int p = std::clamp(page, 0, total - 1);
    // The size the page object reports for the thumbnail wins, if both sides are positive.
    // Otherwise the size is worked out from the page's own, fitted to m_nLowResMax.
    int w = 0, h = 0;
    if (m_pLBFPage && m_pLBFPage->GetThumbnailSize(static_cast<unsigned>(p), w, h) && w > 0 && h > 0) {
        size = tagSIZE{w, h};
        return true;
    }
    size = view_rules::FitLongerSide(m_pLBFObject->GetImageSize(p, 0), m_nLowResMax);
    return size.cx > 0 && size.cy > 0;
}

int C2DViewerDoc::GetDPI(int page) const {
    if (!m_pLBFPage) return 0;
    // A negative index is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number. The upper end is not limited here.
    return m_pLBFPage->GetDPI(static_cast<unsigned>(std::max(0, ToBookOrder(page))));
}

// --- page pictures ---------------------------------------------------------------------------

PicturePtr C2DViewerDoc::GetPageImage(int page, const GRect& rect, int force, PageImageInfo* info) {
    // Never a decode or a render here (the paint calls it): what is ready, while the picture
    // at this size is asked of the render threads, whose notice brings the paint back.
    std::lock_guard lock(m_csImage);
    // Reset ahead of every return, so a caller never reads flags left from an earlier page.
    if (info) *info = PageImageInfo{};
    if (IsClosing()) return nullptr;
    const int front = GetFrontCoverIndex(), back = GetBackCoverIndex();
    if (page == front || page == back) {
        // In a right-to-left book the two covers change places here, and ReadyCoverImage must get
        // the page already swapped.
        if (!IsLeftToRight(-1)) page = page == front ? back : front;
        return ReadyCoverImage(page, rect, force, info);
    }
    CDecodeMgr* manager = UiDecodeMgr();
    const int book = ToBookOrder(page);
    if (!manager || book < 0 || book >= GetTotalPage() || rect.isempty()) return nullptr;
    const int mode = GetViewMode();
    int substitute = 0, incomplete = 0;
    PicturePtr picture = manager->GetReadyImage(book, rect, force, substitute, &incomplete);
    // A picture may still be returned after this request: the substitute is shown while the page
    // is asked for. Modes 4 and 5, and pictures whose longer side is within m_nLowResMax, do
    // without the request.
    if (substitute == 2 && mode != 4 && mode != 5 && std::max(rect.width(), rect.height()) > m_nLowResMax)
        RequestPageOnce(page);
    if (!picture) return nullptr;
    if (info) {
        info->substitute = substitute != 0;
        info->incomplete = incomplete != 0;
    }
    return picture;
}

// Works in two steps: first the manager learns which pages still matter, then pictures are asked
// for the pages ahead. With an empty book or only covers in the lists, the keep list is simply
// empty.
void C2DViewerDoc::PreparePageImages(const std::vector<PageAhead>& ahead, const std::vector<int>& shown) {
    CDecodeMgr* manager = UiDecodeMgr();
    const int total = GetTotalPage();
    if (IsClosing() || !manager) return;
    auto inBook = [total](int book) { return book >= 0 && book < total; };
    std::vector<int> keep;
    for (int page : shown)
        if (inBook(ToBookOrder(page))) keep.push_back(ToBookOrder(page));
    for (const PageAhead& a : ahead)
        if (inBook(ToBookOrder(a.page))) keep.push_back(ToBookOrder(a.page));
    // The list holds the pages on screen and those ahead, and goes in before the new requests, so
    // the pages asked for below are already among those to keep.
    manager->KeepImageRequests(keep);
    for (const PageAhead& a : ahead) {
        const int book = ToBookOrder(a.page);
        // Pages skipped here for their small size were still put in the keep list above. A longer
        // side of exactly m_nLowResMax is not skipped.
        if (!inBook(book) || a.rect.isempty() || std::max(a.rect.width(), a.rect.height()) < m_nLowResMax) continue;
        // Asked behind the pages on screen; one made already is not made again unless its
        // decode went on since.
        int substitute = 0;
        // The returned picture and the substitute value are dropped on purpose: the call is made
        // only for the request it leaves behind.
        manager->GetReadyImage(book, a.rect, a.redo ? 1 : 0, substitute, nullptr, true);
    }
}

// Looks for the book's own cover first and falls back to a skin or built-in one only when the book
// has none. The page must be one of the two cover indexes; whatever is not the front counts as the
// back.
PicturePtr C2DViewerDoc::ReadyCoverImage(int page, const GRect& rect, int force, PageImageInfo* info) {
    const bool front = page == GetFrontCoverIndex();
    CDecodeMgr* manager = UiDecodeMgr();
    if (manager && m_pLBFPage) {
        // The book's own cover, of the two places it may be in.
        for (int index : {front ? 0 : 2, front ? 3 : 5}) {
            bool exact = false, known = false;
            PicturePtr cover = manager->GetReadyCoverImage(index, rect, force, exact, known);
            // Only an unknown index moves on to the second place. A known cover that is not ready
            // ends the search with null, so no skin cover flashes up in its stead.
            if (!known) continue;
            if (info) info->substitute = !exact;
            return cover;
        }
    }
    // The book's own covers are not decoded yet: nothing rather than a stranger's cover.
    if (m_bHasCoverPage) return nullptr;
    const CoverChoice choice = ChooseCover(front, GetViewMode(), IsLeftToRight(-1));
    return SkinCoverPicture(choice.kind, choice.resourceId);
}

// Each choice pairs the kind used to find a skin file with the built-in picture to use when that
// file fails. Modes 3 and 4 are settled first and ignore the reading direction.
C2DViewerDoc::CoverChoice C2DViewerDoc::ChooseCover(bool front, int mode, bool leftToRight) {
    if (mode == 3) return front ? CoverChoice{0, kCoverOnePageFront} : CoverChoice{3, kCoverTwoPageBack};
    if (mode == 4) return front ? CoverChoice{0, kCoverOnePageFront} : CoverChoice{1, kCoverOnePageBack};
    // A right-to-left spread opens at what would be the back.
    const bool opening = (mode == 1 || mode == 5 || mode == 9) && !leftToRight ? !front : front;
    // Take mode 1, right to left: GetPageImage turns the front page into the back, so front
    // arrives false, is flipped to true above, and the front picture 1095 is chosen. The two swaps
    // cancel out.
    return opening ? CoverChoice{2, kCoverTwoPageFront} : CoverChoice{3, kCoverTwoPageBack};
}

// Tries the skin file from the settings, then the built-in picture. An unreadable skin is logged
// and does not stop the fallback; an empty image comes back only when both fail.
gfx::Image C2DViewerDoc::LoadSkinCover(int kind, int resourceId) const {
    const std::string skin = m_pSettings ? m_pSettings->GetCoverFile() : std::string();
    const std::string path = GetCoverFilePath(skin, kind);
    // The two constants are marker values GetCoverFilePath can return in place of a real path, so
    // they must not reach the file reader.
    if (!path.empty() && path != kNotExist && path != kDefaultCover) {
        gfx::Result<gfx::Image> image = gfx::read_file(path);
        if (image) return std::move(*image);
        LogPrintf("cover skin %s: %s", path.c_str(), image.message().c_str());
    }
    const std::string builtIn = ImageResourcePath(resourceId, "JPEG");
    if (!builtIn.empty()) {
        gfx::Result<gfx::Image> image = gfx::read_file(builtIn);
        if (image) return std::move(*image);
    }
    LogPrintf("no cover picture %d", resourceId);
    return gfx::Image();
}

PicturePtr C2DViewerDoc::SkinCoverPicture(int kind, int resourceId) {
    // The skin setting is part of the key, so changing the skin takes effect at once without
    // clearing the map: the old entries just stop matching. With a skin named "wood" the front
    // spread cover is kept under "wood|2|1095".
    const std::string key = (m_pSettings ? m_pSettings->GetCoverFile() : std::string()) + "|" +
                            std::to_string(kind) + "|" + std::to_string(resourceId);
    auto found = m_skinCovers.find(key);
    if (found != m_skinCovers.end()) {
        // Shared on a hit too, not just after loading, so the receiver always has the picture that
        // was returned last for this kind.
        ShareSkinCover(kind, resourceId, found->second);
        return found->second;
    }
    PicturePtr picture = ToPicture(LoadSkinCover(kind, resourceId));
    // Failures are not stored, so a cover that could not be read is tried again on the next call.
    if (picture) m_skinCovers[key] = picture;
    ShareSkinCover(kind, resourceId, picture);
    return picture;
}

// Asks the page object for the cover directly, where ReadyCoverImage goes through the decode
// manager. It does not swap covers for right-to-left books; GetDecodedImage does that before
// calling.
PicturePtr C2DViewerDoc::GetCoverImage(int page, const GRect* rect, int option) {
    if (IsClosing()) return nullptr;
    const bool front = page == GetFrontCoverIndex();
    if (!front && page != GetBackCoverIndex()) return nullptr;
    // Declared outside the try block so that an exception leaves it null and control goes on to
    // the same fallback as a cover that was not found.
    PicturePtr cover;
    try {
        if (m_pLBFPage) {
            cover = m_pLBFPage->GetCoverImage(front ? 0 : 2, rect, option);
            if (!cover) cover = m_pLBFPage->GetCoverImage(front ? 3 : 5, rect, option);
        }
    } catch (const std::exception&) {
        LogPrintf("GetCoverImage Error - %d", page);
    }
    if (cover) return cover;
    // The book's own covers are not decoded yet: nothing rather than a stranger's cover.
    if (m_bHasCoverPage) return nullptr;
    const CoverChoice choice = ChooseCover(front, GetViewMode(), IsLeftToRight(-1));
    return SkinCoverPicture(choice.kind, choice.resourceId);
}

void C2DViewerDoc::LoadThumbnail(int page) { LoadBookThumbnail(ToBookOrder(page)); }

// Takes an index in book order; LoadThumbnail converts first. The clamp lets cover positions
// through, so asking for the front cover loads the first page's thumbnail.
void C2DViewerDoc::LoadBookThumbnail(int page) {
    std::shared_ptr<CDecodeMgr> manager = GetDecodeMgr();
    const int total = GetTotalPage();
    if (IsClosing() || !manager || total <= 0) return;
    manager->LoadThumbnail(static_cast<unsigned>(std::clamp(page, 0, total - 1)));
}

PicturePtr C2DViewerDoc::GetThumbnailImage(int page) {
    if (IsClosing() || !m_pLBFPage) return nullptr;
    const int mode = GetViewMode(), total = GetTotalPage();
    const int front = GetFrontCoverIndex(), back = GetBackCoverIndex();
    const int p = ToBookOrder(page);
    // Asked for before the cover branch, so even a cover request gets the nearest page's thumbnail
    // loading.
    LoadBookThumbnail(p);
    if ((mode == 1 || mode == 3) && (page == front || page == back)) {
        const bool isFront = page == front;
        // In mode 1 a left-to-right book uses kind 3 for the front and 5 for the back, and a
        // right-to-left book uses them the other way round.
        const int kind = isFront ? (mode == 1 && !m_bLeftToRight ? 5 : 3) : (!m_bLeftToRight ? 3 : 5);
        tagSIZE size;
        GetThumbnailSize(p, size);
        const GRect rect(0, 0, size.cx, size.cy);
        // Made by the render threads; the stand-ins below meanwhile.
        bool exact = false, known = false;
        CDecodeMgr* manager = UiDecodeMgr();
        PicturePtr cover = manager ? manager->GetReadyCoverImage(kind, rect, 0, exact, known) : nullptr;
        if (cover) return cover;
        if (m_bHasCoverPage) return nullptr;
        const CoverChoice choice = isFront ? (mode == 3 ? CoverChoice{0, kCoverOnePageFront}
                                                        : CoverChoice{2, kCoverTwoPageFront})
                                           : CoverChoice{3, kCoverTwoPageBack};
        return SkinCoverPicture(choice.kind, choice.resourceId);
    }
    if (p < 0 || p >= total) return nullptr;
    CLBFPage::PictureLock held = m_pLBFPage->GetThumbnailImg(static_cast<unsigned>(p));
    // The picture pointer is taken while the lock is held. It shares ownership, so the picture
    // stays alive for the caller after the unlock below.
    PicturePtr picture = held.Picture();
    held.Unlock();
    return picture;
}

void C2DViewerDoc::RemovePageImage(int page) {
    // The range is checked on the page as given, before conversion, so the covers at -1 and the
    // page total are left alone.
    if (std::shared_ptr<CDecodeMgr> manager = GetDecodeMgr(); manager && page >= 0 && page < GetTotalPage())
        manager->RemovePageImage(static_cast<unsigned>(ToBookOrder(page)));
}

// --- figures ---------------------------------------------------------------------------------

bool C2DViewerDoc::FigureRects(const DocFigure& figure, const tagSIZE& pageSize, GRect& part, GRect& all) {
    const long long W = pageSize.cx, H = pageSize.cy;
    if (W <= 0 || H <= 0 || figure.refWidth <= 0 || figure.refHeight <= 0) return false;
    all = GRect(0, 0, static_cast<int>(W), static_cast<int>(H));
    // The product is formed in 64 bits, so large coordinates do not overflow, and the clamp keeps
    // the result on the page. A figure wholly outside collapses to an empty rectangle, which makes
    // the function return false.
    auto sx = [&](long long v) { return static_cast<int>(std::clamp(v * W / figure.refWidth, 0LL, W)); };
    auto sy = [&](long long v) { return static_cast<int>(std::clamp(v * H / figure.refHeight, 0LL, H)); };
    // The far edges are scaled from position plus width or height, not from the size alone, so two
    // adjoining figures round to the same shared edge with no gap.
    part = GRect(sx(figure.x), sy(figure.y), sx(static_cast<long long>(figure.x) + figure.width),
                 sy(static_cast<long long>(figure.y) + figure.height));
    return !part.isempty();
}

// With decoded set, the part is taken from the decoded page within this call. Otherwise only what
// is ready comes back, and an empty image means the caller should ask again after the notice.
gfx::Image C2DViewerDoc::GetFigureImage(const DocFigure& figure, bool decoded, bool* fromThumbnail) {
    if (fromThumbnail) *fromThumbnail = false;
    std::shared_ptr<CDecodeMgr> manager = GetDecodeMgr();
    const int book = ToBookOrder(figure.page);
    if (IsClosing() || !manager || !m_pLBFObject || book < 0 || book >= GetTotalPage()) return {};
    GRect part, all;
    if (!FigureRects(figure, m_pLBFObject->GetImageSize(book, 1), part, all)) return {};
    try {
        if (decoded) {
            gfx::Picture picture;
            if (!manager->GetDecodedPartImg(book, part, all, &picture)) return {};
            return ToImage(picture, gfx::dib::RowOrder::TopDown);
        }
        // Made by the render threads: what is ready now, else asked for (a notice follows).
        int tw = 0, th = 0;
        // True only when the whole page fits inside its thumbnail in both directions: a 150 by 200
        // page with a 160 by 220 thumbnail qualifies, a 170 by 200 page does not.
        const bool thumbnailOnly = m_pLBFPage && m_pLBFPage->GetThumbnailSize(static_cast<unsigned>(book), tw, th) &&
                                   all.width() <= tw && all.height() <= th;
        int isThumbnail = 0;
        gfx::Image image;
        PicturePtr picture;
        if (!manager->GetReadyPartialImage(book, part, all, thumbnailOnly, isThumbnail, &image, &picture,
                                           figure.outWidth, figure.outHeight))
            return {};
        if (fromThumbnail) *fromThumbnail = isThumbnail != 0;
        // The manager may fill either output. The ready-made image is preferred, and the picture
        // is converted only when there is none.
        if (!image.empty()) return image;
        return picture ? ToImage(*picture, gfx::dib::RowOrder::TopDown) : gfx::Image();
    } catch (const std::exception&) {
        LogPrintf("figure picture of page %d failed", figure.page);
        return {};
    }
}

gfx::Image C2DViewerDoc::GetFigureThumbnail(const DocFigure& figure) {
    std::shared_ptr<CDecodeMgr> manager = GetDecodeMgr();
    const int book = ToBookOrder(figure.page);
    if (IsClosing() || !manager || !m_pLBFObject || book < 0 || book >= GetTotalPage()) return {};
    GRect part, all;
    if (!FigureRects(figure, m_pLBFObject->GetImageSize(book, 1), part, all)) return {};
    gfx::Image image;
    if (!manager->GetPartialThumbnailImg(book, part, all, &image)) return {};
    return image;
}

// --- decoded pages -----------------------------------------------------------------------------

gfx::Image C2DViewerDoc::GetImageForPrint(int page, const GRect& rect, int* dpi) {
    // Stays 0 on every early return and on an exception, so 0 tells the caller that no resolution
    // is known.
    if (dpi) *dpi = 0;
    std::shared_ptr<CDecodeMgr> manager = GetDecodeMgr();
    const int book = ToBookOrder(page);
    if (IsClosing() || !manager || book < 0 || book >= GetTotalPage() || rect.isempty()) return {};
    try {
        int pageDpi = 0;
        gfx::Picture picture = manager->GetDecodedImage(book, rect, pageDpi);
        if (dpi) *dpi = pageDpi;
        return ToImage(picture, gfx::dib::RowOrder::BottomUp);
    } catch (const std::exception&) {
        LogPrintf("GetImageForPrint Error");
        return {};
    }
}

gfx::Image C2DViewerDoc::GetDecodedImage(int page, const GRect& rect, bool* incomplete) {
    if (incomplete) *incomplete = false;
    if (IsClosing()) return {};
    const int front = GetFrontCoverIndex(), back = GetBackCoverIndex();
    if (page == front || page == back) {
        // The same swap as in GetPageImage, needed because GetCoverImage takes the page as it
        // finds it. Covers leave incomplete at false.
        if (!IsLeftToRight(-1)) page = page == front ? back : front;
        PicturePtr cover = GetCoverImage(page, &rect, 1);
        return cover ? ToImage(*cover, gfx::dib::RowOrder::BottomUp) : gfx::Image();
    }
    std::shared_ptr<CDecodeMgr> manager = GetDecodeMgr();
    const int book = ToBookOrder(page);
    if (!manager || book < 0 || book >= GetTotalPage() || rect.isempty()) return {};
    try {
        int partly = 0;
        gfx::Image image = manager->GetDecodedImage(book, rect, &partly);
        if (incomplete) *incomplete = partly != 0;
        return image;
    } catch (const std::exception&) {
        LogPrintf("GetDecodedImage Error-%d", page);
        return {};
    }
}

// A book with its own covers returns them at their decoded size, without using rect. The scaling
// and the name below apply only to skin and built-in covers.
gfx::Image C2DViewerDoc::GetCoverPicture(int kind, const GRect& rect, int* dpi) {
    if (dpi) *dpi = 0;
    gfx::Image cover;
    if (m_bHasCoverPage) {
        std::shared_ptr<CDecodeMgr> manager = GetDecodeMgr();
        if (!manager) return {};
        int coverDpi = 0;
        cover = manager->GetDecodedCoverImage(kind, &coverDpi);
        if (dpi) *dpi = coverDpi;
        return cover;
    }
    if (kind != 0 && kind != 2) return {};
    // The caller's kinds 0 and 2 are not the skin kinds: front 0 maps to skin kind 2 and back 2 to
    // skin kind 3.
    cover = kind == 0 ? LoadSkinCover(2, kCoverTwoPageFront) : LoadSkinCover(3, kCoverTwoPageBack);
    if (cover.empty()) return {};
    // Read before scaling, since the scaled image replaces this one, and put back at the end. If
    // scaling fails, the cover goes on at its original size.
    const std::optional<gfx::Dpi> resolution = cover.dpi();
    if (rect.width() > 0 && rect.height() > 0 && (rect.width() != cover.width() || rect.height() != cover.height())) {
        gfx::Result<gfx::Image> sized = gfx::scale(cover, rect.width(), rect.height());
        if (sized) cover = std::move(*sized);
    }
    // The cover the book opens at carries its name.
    const int opening = m_bLeftToRight ? 0 : 2;
    if (kind == opening) DrawCoverName(cover, rect);
    cover.set_dpi(resolution);
    if (dpi && resolution) *dpi = static_cast<int>(resolution->x);
    return cover;
}

// Draws on a temporary surface and copies the pixels back, so the cover changes only if the
// surface could be made. An empty rect means the cover's own size.
void C2DViewerDoc::DrawCoverName(gfx::Image& cover, const GRect& rect) const {
    const std::string name = FirstChars(GetFileBaseName(), 99);
    const int width = rect.width() > 0 ? rect.width() : cover.width();
    const int height = rect.height() > 0 ? rect.height() : cover.height();
    if (name.empty() || width <= 0 || height <= 0) return;
    std::unique_ptr<gfx::Surface> surface = gfx::Surface::create(cover.width(), cover.height());
    if (!surface) return;
    surface->draw_pixels(cover.row(0), cover.width(), cover.height(), static_cast<int>(cover.stride()), 0, 0,
                         cover.width(), cover.height());
    const char* family = "Tahoma, Sans Bold, Sans";
    const double size = 0.05 * width;
    int textWidth = 0, textHeight = 0;
    surface->measure_text(name, family, size, &textWidth, &textHeight, true);
    // The limit affects the placing only, not the text. On a cover 600 wide the font size is 30
    // and the counted width stops at 499, so a long name still starts about 50 pixels in instead
    // of left of the cover.
    textWidth = std::min(textWidth, static_cast<int>(width * 0.8333333));
    const double x = (width - textWidth) * 0.5 + rect.xmin + 2;
    const double y = height * 0.2 + rect.ymin + 2;
    // Black goes first and white over it, two pixels up and left, which leaves a shadow that keeps
    // the name readable on light covers. Swapping the calls would bury the white text.
    surface->draw_text(name, family, size, 0xFF000000u, x, y, true);
    surface->draw_text(name, family, size, 0xFFFFFFFFu, x - 2, y - 2, true);
    // Drawing has to be finished before the rows are read back.
    surface->flush();
    for (int row = 0; row < cover.height(); ++row) {
        const uint32_t* from = surface->row(row);
        uint32_t* to = cover.row(row);
        // Alpha is forced to full, so the cover stays opaque whatever the drawing left there.
        for (int col = 0; col < cover.width(); ++col) to[col] = from[col] | 0xFF000000u;
    }
}

bool C2DViewerDoc::CopyPageToClipboard(int page, int width, int height) {
    std::shared_ptr<CDecodeMgr> manager = GetDecodeMgr();
    const int mode = GetViewMode(), total = GetTotalPage();
    if (IsClosing() || !manager || !m_pClipboard || width <= 0 || height <= 0) return false;
    int book = ToBookOrder(page);
    // A spread's back cover copies the last page.
    if ((mode == 0 || mode == 1) && page == total && page > 0 && (book < 0 || book >= total)) book = ToBookOrder(total - 1);
    if (book < 0 || book >= total) return false;
    gfx::Image image;
    try {
        image = manager->GetDecodedImage(book, GRect(0, 0, width, height));
    } catch (const std::exception&) {
        LogPrintf("GetDecodedImage Error-%d", page);
        return false;
    }
    if (image.empty()) return false;
    if (!m_pClipboard->PutImage(image)) {
        LogPrintf("page %d could not be put on the clipboard", page);
        return false;
    }
    return true;
}

// --- book edges ----------------------------------------------------------------------------------

PicturePtr C2DViewerDoc::GetFrustumTextureImage(int index) const {
    return m_pLBFObject ? m_pLBFObject->GetFrustumTextureImage(index) : nullptr;
}

// Builds an edge picture once per type: fetch the texture, turn it if needed, skew it, darken it,
// and keep it. A failed step stores nothing, so the next call starts over.
std::shared_ptr<const gfx::Image> C2DViewerDoc::GetFrustumTexture(int type) {
    struct Edge {
        int texture;
        bool rotate;
        int skew;
    };
    // Each row gives the texture index, whether to turn it by 180 degrees, and the skew argument.
    // Type 4, {3, true, 2}, turns texture 3 and skews it with 2; type 5 does the same without the
    // turn. The index check below must match the table's length.
    static constexpr Edge kEdges[12] = {{2, true, 0}, {2, false, 0}, {1, false, 1}, {1, false, 3},
                                        {3, true, 2}, {3, false, 2}, {4, true, 1}, {4, false, 1},
                                        {8, false, 0}, {7, false, 2}, {5, true, 3}, {5, false, 3}};
    if (type < 0 || type >= 12) return nullptr;
    if (IsClosing()) {
        // Only the document's own references are dropped; a caller still holding an edge picture
        // keeps it alive.
        for (auto& edge : m_apEdgePictures) edge.reset();
        return nullptr;
    }
    if (m_apEdgePictures[type]) return m_apEdgePictures[type];
    const Edge& edge = kEdges[type];
    PicturePtr texture = GetFrustumTextureImage(edge.texture);
    if (!texture) return nullptr;
    gfx::Image image = ToImage(*texture, gfx::dib::RowOrder::BottomUp);
    if (image.empty()) return nullptr;
    if (edge.rotate) image = Rotated180(image);
    gfx::Image skewed = SkewBitmap(&image, edge.skew, 0, image.width(), 0, image.height());
    if (skewed.empty()) return nullptr;
    // Darken works in place, so it has to run before the image is stored as const and shared.
    // Darkening a kept picture again would make it darker at each call.
    Darken(skewed);
    m_apEdgePictures[type] = std::make_shared<const gfx::Image>(std::move(skewed));
    return m_apEdgePictures[type];
}
