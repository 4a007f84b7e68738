/*
 * A document held in memory, for tests: setters supply the pictures, sizes, text and media, and
 * the getters hand them back. Nothing is decoded or loaded. Requests and navigations are logged,
 * and a page picture appears only when SetPagePicture stores one; NotifyPageDecoded then tells the
 * view. Pages are stored in book order, and ToBook converts the views' numbers using the current
 * mode. Views are reached through plain pointers in slot arrays, so they must unregister before
 * they go. Once m_closing is set, the page requests are dropped and the picture getters return
 * nothing.
 */
#include "reader/document/fake/fake_document.h"

#include <algorithm>

#include "gfx/scale.h"
#include "reader/document/view_rules.h"
#include "reader/document/viewer_doc.h"

namespace {

// An empty image or a failed conversion gives null, so the picture maps can hold null entries and
// readers must test for them. ToImage uses the same row order, which keeps a round trip upright.
PicturePtr ToPicture(const gfx::Image& image) {
    if (image.empty()) return nullptr;
    gfx::Result<gfx::Picture> picture = gfx::Picture::from_image(image, gfx::dib::RowOrder::BottomUp);
    return picture ? std::make_shared<const gfx::Picture>(std::move(*picture)) : nullptr;
}

gfx::Image ToImage(const PicturePtr& picture) {
    if (!picture) return gfx::Image();
    gfx::Result<gfx::Image> image = picture->to_image(gfx::dib::RowOrder::BottomUp);
    return image ? std::move(*image) : gfx::Image();
}

// An empty part, or one that copy_rect refuses, gives an empty image.
gfx::Image Cut(const gfx::Image& image, const GRect& part) {
    if (image.empty() || part.isempty()) return gfx::Image();
    gfx::Result<gfx::Image> cut = image.copy_rect(gfx::Rect{part.xmin, part.ymin, part.width(), part.height()});
    return cut ? std::move(*cut) : gfx::Image();
}

}  // namespace

// A negative page count is taken as an empty book.
FakeDocument::FakeDocument(int pages, tagSIZE pageSize, bool leftToRight)
    : m_total(std::max(0, pages)), m_defaultSize(pageSize), m_leftToRight(leftToRight) {}

FakeDocument::~FakeDocument() = default;

void FakeDocument::SetFilePath(const std::string& path) {
    m_path = path;
    // Cuts the folders and then only the last extension: "/books/Moby.v2.lbf" gives "Moby.v2". A
    // path without a slash is used from its start.
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (size_t dot = base.find_last_of('.'); dot != std::string::npos) base.resize(dot);
    m_baseName = base;
}

// `page` is in book order here and in SetPagePicture, because the lookups convert the view's
// number with ToBook first.
void FakeDocument::SetPageSize(int page, tagSIZE size) { m_sizes[page] = size; }

// An empty picture removes the page's entry, so GetPageImage falls back to the thumbnail again.
void FakeDocument::SetPagePicture(int page, const gfx::Image& picture) {
    if (picture.empty()) m_pictures.erase(page);
    else m_pictures[page] = ToPicture(picture);
    // Storing or removing a picture ends the pending request, so RequestPageOnce can log the next
    // one.
    m_requestPending = false;
}

void FakeDocument::SetThumbnail(int page, const gfx::Image& thumbnail, int dpi) {
    m_thumbnails[page] = ToPicture(thumbnail);
    m_thumbnailDpi[page] = dpi;
}

// Slot 0 holds the front cover and slot 1 the back cover, whatever the reading direction. Swapping
// them is left to the getters.
void FakeDocument::SetCover(bool front, const gfx::Image& cover) { m_covers[front ? 0 : 1] = ToPicture(cover); }

void FakeDocument::SetFrustumTexture(int type, const gfx::Image& texture) {
    if (type < 0 || type >= 12) return;
    // The texture is cloned, so the caller keeps its own image. If the clone fails, the slot
    // becomes null.
    gfx::Result<gfx::Image> copy = texture.clone();
    m_textures[type] = copy ? std::make_shared<const gfx::Image>(std::move(*copy)) : nullptr;
}

// m_textPointers points into the two member lists, so both must be in place before an address is
// taken, and neither may be changed later without rebuilding the pointers.
void FakeDocument::SetTextLayer(std::vector<tagTEXT_PAGEOBJECT> pages, std::vector<tagTEXT_OBJDATA> objects) {
    m_textPages = std::move(pages);
    m_textObjects = std::move(objects);
    m_textPointers.clear();
    // As the book's own list: the entries are the pages' objects themselves when the pages
    // hold them (the views find laid-out objects by identity); otherwise the list given.
    for (tagTEXT_PAGEOBJECT& page : m_textPages)
        for (tagTEXT_BLOCK& block : page.blocks)
            for (tagTEXT_OBJDATA& object : block.objects) m_textPointers.push_back(&object);
    // Differing counts mean that the pages do not hold the whole list. With 3 objects in the pages
    // and 5 in the list, the pointers go to the 5.
    if (m_textPointers.size() != m_textObjects.size()) {
        m_textPointers.clear();
        for (tagTEXT_OBJDATA& object : m_textObjects) m_textPointers.push_back(&object);
    }
}

void FakeDocument::AddMedia(const tagMediaObject& item, bool ready) {
    m_media.push_back(std::make_unique<tagMediaObject>(item));
    // The index the caller gave is overwritten with the item's position, which is also its place
    // in m_mediaReady. The two lists must grow together.
    m_media.back()->index = static_cast<int>(m_media.size()) - 1;
    m_mediaReady.push_back(ready);
}

// Empties the logs and counters of navigation, requests, search hits, copies and view calls.
// Stored content, saved annotation records, the reading-time saves and the pending request all
// stay.
void FakeDocument::ClearRecords() {
    m_navigations.clear();
    m_requests.clear();
    m_hitsVisited.clear();
    m_hitsShown.clear();
    m_copied.clear();
    m_refreshes = m_textSettings = m_clears = m_activations = 0;
}

// --- the book ------------------------------------------------------------------------------

int FakeDocument::GetBackCoverIndex() const { return C2DViewerDoc::BackCoverIndex(m_total, m_mode); }

int FakeDocument::GetXmlMetaData(std::u16string& xml) const {
    xml.clear();
    return 0;
}

// Labels are simply page numbers: in a book of 10, 1 to 10 come back unchanged, while 0 and 11
// give -999, the same answer the real document gives without a book.
int FakeDocument::GetPhysicalPage(int label, int) const { return label >= 1 && label <= m_total ? label : -999; }

// The leading :: selects the free function, which this method's own name would otherwise hide.
int FakeDocument::FindAnchorPage(const std::string& name) const { return ::FindAnchorPage(m_anchors, name); }

// --- view mode and order ----------------------------------------------------------------------

void FakeDocument::SetViewMode(int mode) {
    // The old mode must be saved before it is overwritten. The current page is not converted here;
    // RemapPageForViewMode does that as a separate step.
    m_prevMode = m_mode;
    m_mode = mode;
}

bool FakeDocument::IsLeftToRight(int mode) const {
    return view_rules::IsLeftToRight(mode == -1 ? m_mode : mode, m_leftToRight);
}

// Uses the two modes passed in and not m_mode, so it gives the same page before and after
// SetViewMode.
void FakeDocument::RemapPageForViewMode(int oldMode, int newMode) {
    m_current = view_rules::RemapPage(GetCurrentPage(), m_total, oldMode, newMode, m_leftToRight);
}

int FakeDocument::GetDisplayPageNumber(int page) const {
    return view_rules::DisplayPageNumber(page, m_total, m_mode, m_leftToRight);
}

// The result depends on the current mode and may lie outside the book, so callers check it with
// InBook or clamp it.
int FakeDocument::ToBook(int page) const { return view_rules::ToBookOrder(page, m_total, m_mode, m_leftToRight); }

// --- navigation and views ----------------------------------------------------------------------

IViewNavigator* FakeDocument::Navigator(DocViewSlot slot) const {
    const int i = static_cast<int>(slot);
    return i >= 0 && i < static_cast<int>(DocViewSlot::Count) ? m_navigators[i] : nullptr;
}

// Logged before the view is looked up, so a test sees the command even with no view registered;
// the result is then 0.
int FakeDocument::NavigateActiveView(int command, int value) {
    AccumulatePageTime(ReadingNow());
    m_navigations.push_back(Navigation{command, value, m_mode});
    IViewNavigator* view = Navigator(view_rules::NavigationSlot(m_mode));
    return view ? view->Navigate(command, value) : 0;
}

void FakeDocument::GotoSearchHit(const DocSearchHit& hit) {
    AccumulatePageTime(ReadingNow());
    m_hitsVisited.push_back(hit);
    const int page = view_rules::FromBookOrder(hit.page, m_total, m_mode, m_leftToRight);
    // The group view takes the hit itself, so in mode 9 the visit is logged but no page navigation
    // is.
    if (m_mode == 9) {
        if (IViewNavigator* view = Navigator(DocViewSlot::Group)) view->GoToUnit(hit);
        return;
    }
    m_navigations.push_back(Navigation{kCmdGotoPage, page, m_mode});
    if (IViewNavigator* view = Navigator(view_rules::NavigationSlot(m_mode))) {
        view->Navigate(kCmdGotoPage, page);
        if (m_mode == 6 || m_mode == 7) view->TakeFocus();
    }
}

void FakeDocument::ShowSearchHit(int first, int count) {
    if (m_mode == 9) return;
    if (first < 0 || count <= 0) {
        if (IViewNavigator* view = Navigator(view_rules::TextSlot(m_mode))) view->ShowSearchHit(-1, 0);
        return;
    }
    // The reflow modes ignore a run that has no text, and such a run is not logged either.
    // Clearing the marks above leaves no entry in m_hitsShown.
    if (m_mode >= 6 && m_mode <= 8 && !view_rules::RunHasText(m_textPointers, first, count)) return;
    m_hitsShown.emplace_back(first, count);
    if (IViewNavigator* view = Navigator(view_rules::TextSlot(m_mode))) view->ShowSearchHit(first, count);
}

bool FakeDocument::ShowSearchHitAt(int ordinal, int count) {
    // Ordinals count from 1: with 3 objects, 1 to 3 are accepted and become entries 0 to 2.
    if (ordinal < 1 || static_cast<size_t>(ordinal) > m_textPointers.size()) return false;
    ShowSearchHit(ordinal - 1, count);
    return true;
}

void FakeDocument::RefreshAllViews() {
    // Counts the call itself, whether or not a view is registered; m_textSettings and m_clears
    // work the same way.
    ++m_refreshes;
    for (DocViewSlot slot : view_rules::kRefreshedSlots)
        if (IViewNavigator* view = Navigator(slot)) view->RefreshView();
}

void FakeDocument::ApplyTextSetting() {
    ++m_textSettings;
    if (m_mode == 8) {
        if (IViewNavigator* view = Navigator(DocViewSlot::Reflow)) view->ApplyTextSetting(false);
    } else if (m_mode == 6 || m_mode == 7) {
        if (IViewNavigator* view = Navigator(DocViewSlot::DiscreteReflow)) view->ApplyTextSetting(true);
    }
}

void FakeDocument::ClearSelection() {
    ++m_clears;
    const DocViewSlot slot = m_mode == 9 ? DocViewSlot::Page : view_rules::TextSlot(m_mode);
    if (IViewNavigator* view = Navigator(slot)) view->ClearSelection();
}

void FakeDocument::RemoveAnnotation(CAnnotation* annotation) {
    // The views are told first, while the annotation still exists, so that they can drop their
    // pointers before it is removed.
    for (IPageNoticeSink* view : m_sinks)
        if (view) view->OnAnnotationRemoved(annotation);
    m_annotations.RemoveAnnotation(annotation);
}

void FakeDocument::RegisterView(DocViewSlot slot, IPageNoticeSink* view) {
    const int i = static_cast<int>(slot);
    if (i >= 0 && i < static_cast<int>(DocViewSlot::Count)) m_sinks[i] = view;
}

void FakeDocument::UnregisterView(DocViewSlot slot, IPageNoticeSink* view) {
    const int i = static_cast<int>(slot);
    // Clears the slot only if it still holds this view. When a new view registers before the old
    // one leaves, the new one stays.
    if (i >= 0 && i < static_cast<int>(DocViewSlot::Count) && m_sinks[i] == view) m_sinks[i] = nullptr;
}

void FakeDocument::RegisterNavigator(DocViewSlot slot, IViewNavigator* view) {
    const int i = static_cast<int>(slot);
    if (i >= 0 && i < static_cast<int>(DocViewSlot::Count)) m_navigators[i] = view;
}

void FakeDocument::UnregisterNavigator(DocViewSlot slot, IViewNavigator* view) {
    const int i = static_cast<int>(slot);
    if (i >= 0 && i < static_cast<int>(DocViewSlot::Count) && m_navigators[i] == view) m_navigators[i] = nullptr;
}

void FakeDocument::NotifyPageDecoded(int page, int status) {
    // Only the view in the text slot of the current mode is told, and the page number is passed on
    // unconverted.
    if (IPageNoticeSink* sink = m_sinks[static_cast<int>(view_rules::TextSlot(m_mode))])
        sink->OnPageDecoded(page, status);
}

// --- requests ------------------------------------------------------------------------------------

void FakeDocument::RequestPage(int page) {
    if (m_closing) return;
    // The current page keeps the view's number, while the log entry gets the book's.
    // RequestSinglePage and RequestPages leave the current page alone.
    m_current = page;
    m_requests.push_back(Request{RequestKind::Page, {ToBook(page)}, 0});
}

void FakeDocument::RequestPageOnce(int page) {
    // While a request is pending, a further call is dropped whole, including its change of the
    // current page.
    if (m_closing || m_requestPending) return;
    m_current = page;
    m_requests.push_back(Request{RequestKind::PageOnce, {ToBook(page)}, 0});
    m_requestPending = true;
}

void FakeDocument::RequestSinglePage(int page, int kind) {
    if (m_closing) return;
    m_requests.push_back(Request{RequestKind::SinglePage, {ToBook(page)}, kind});
}

void FakeDocument::RequestPages(const std::list<int>& pages, int kind) {
    if (m_closing) return;
    // The pages form one log entry in the order given, so a test can tell a batch from single
    // requests.
    Request request{RequestKind::Pages, {}, kind};
    for (int p : pages) request.pages.push_back(ToBook(p));
    m_requests.push_back(std::move(request));
}

// --- sizes ------------------------------------------------------------------------------------------

bool FakeDocument::GetPageImageSize(int page, tagSIZE& size) const {
    size = tagSIZE{};
    if (m_total <= 0) return false;
    // Clamping gives numbers outside the book, such as a cover's, the size of the nearest page: in
    // a book of 10, 10 becomes 9. Pages with no size of their own use the default.
    const int p = std::clamp(ToBook(page), 0, m_total - 1);
    auto found = m_sizes.find(p);
    size = found != m_sizes.end() ? found->second : m_defaultSize;
    return size.cx > 0 && size.cy > 0;
}

// One size serves the whole layout: that of book page 0, or the default. The page argument is not
// used.
bool FakeDocument::GetLayoutPageSize(int, tagSIZE& size) const {
    size = tagSIZE{};
    if (m_total <= 0) return false;
    auto found = m_sizes.find(0);
    size = found != m_sizes.end() ? found->second : m_defaultSize;
    return size.cx > 0 && size.cy > 0;
}

bool FakeDocument::GetThumbnailSize(int page, tagSIZE& size) const {
    size = tagSIZE{};
    if (m_total <= 0) return false;
    const int p = std::clamp(page, 0, m_total - 1);
    if (auto found = m_thumbnails.find(p); found != m_thumbnails.end() && found->second) {
        gfx::Result<gfx::BitmapInfoHeader> header = gfx::dib::read_header(found->second->bytes());
        if (header) {
            // A bitmap header stores a negative height for top-down rows, hence the absolute
            // value.
            size = tagSIZE{header->biWidth, std::abs(header->biHeight)};
            return true;
        }
    }
    // Without a usable thumbnail, the size is worked out by fitting the layout size to
    // m_lowResMax.
    tagSIZE layout;
    GetLayoutPageSize(p, layout);
    size = view_rules::FitLongerSide(layout, m_lowResMax);
    return size.cx > 0 && size.cy > 0;
}

int FakeDocument::GetDPI(int page) const {
    // Negative pages are read as page 0, and a page with no resolution set gives 0.
    auto found = m_dpi.find(ToBook(std::max(page, 0)));
    return found != m_dpi.end() ? found->second : 0;
}

// --- pictures ------------------------------------------------------------------------------------------

PicturePtr FakeDocument::GetPageImage(int page, const GRect& rect, int force, PageImageInfo* info) {
    // Reset first, so that each early return leaves default values and not those of an earlier
    // call.
    if (info) *info = PageImageInfo{};
    if (m_closing) return nullptr;
    const int front = GetFrontCoverIndex(), back = GetBackCoverIndex();
    if (page == front || page == back) {
        // Reading right to left, the two covers change places. This must happen before
        // GetCoverImage, which does not swap them itself.
        if (!IsLeftToRight(-1)) page = page == front ? back : front;
        return GetCoverImage(page, &rect, force);
    }
    const int book = ToBook(page);
    if (!InBook(book) || rect.isempty()) return nullptr;
    // Counts only forced calls for real pages with a non-empty rectangle; covers have returned
    // already.
    if (force) ++m_forcedAsks;
    if (auto found = m_pictures.find(book); found != m_pictures.end()) {
        // count is asked first so that operator[] does not add an entry for a page never marked.
        if (info) info->incomplete = m_incomplete.count(book) && m_incomplete[book];
        return found->second;
    }
    auto thumbnail = m_thumbnails.find(book);
    if (thumbnail == m_thumbnails.end() || !thumbnail->second) return nullptr;
    // The thumbnail stands in, and the real page is requested only if the area is larger than a
    // thumbnail. With m_lowResMax at 200, 600 by 800 logs a request and 150 by 200 does not. Modes
    // 4 and 5 never ask.
    if (m_mode != 4 && m_mode != 5 && std::max(rect.width(), rect.height()) > m_lowResMax) RequestPageOnce(page);
    if (info) info->substitute = true;
    return thumbnail->second;
}

PicturePtr FakeDocument::GetCoverImage(int page, const GRect*, int) {
    if (m_closing) return nullptr;
    if (page == GetFrontCoverIndex()) return m_covers[0];
    if (page == GetBackCoverIndex()) return m_covers[1];
    return nullptr;
}

PicturePtr FakeDocument::GetThumbnailImage(int page) {
    if (m_closing) return nullptr;
    if (page == GetFrontCoverIndex() || page == GetBackCoverIndex()) return GetCoverImage(page, nullptr, 0);
    // Logs a thumbnail request but loads nothing; the picture returned is the one SetThumbnail
    // stored. Covers return earlier and leave no log entry.
    LoadThumbnail(page);
    auto found = m_thumbnails.find(ToBook(page));
    return found != m_thumbnails.end() ? found->second : nullptr;
}

PicturePtr FakeDocument::GetThumbnailShared(int page) {
    // The same pictures without recording a load: workers only read what the test set up.
    if (m_closing) return nullptr;
    if (page == GetFrontCoverIndex() || page == GetBackCoverIndex()) return GetCoverImage(page, nullptr, 0);
    auto found = m_thumbnails.find(ToBook(page));
    return found != m_thumbnails.end() ? found->second : nullptr;
}

void FakeDocument::LoadThumbnail(int page) {
    if (m_closing || m_total <= 0) return;
    m_requests.push_back(Request{RequestKind::Thumbnail, {std::clamp(ToBook(page), 0, m_total - 1)}, 0});
}

// Scales the whole page to the width and height of `rect`; its origin is not used. A stored
// picture that already has that size is returned without scaling.
gfx::Image FakeDocument::DecodedAt(int bookPage, const GRect& rect) const {
    auto found = m_pictures.find(bookPage);
    if (found == m_pictures.end() || rect.isempty()) return gfx::Image();
    gfx::Image image = ToImage(found->second);
    if (image.empty() || (image.width() == rect.width() && image.height() == rect.height())) return image;
    gfx::Result<gfx::Image> sized = gfx::scale(image, rect.width(), rect.height());
    return sized ? std::move(*sized) : gfx::Image();
}

gfx::Image FakeDocument::GetFigureImage(const DocFigure& figure, bool, bool* fromThumbnail) {
    if (fromThumbnail) *fromThumbnail = false;
    if (m_closing || !InBook(ToBook(figure.page))) return gfx::Image();
    tagSIZE size;
    GetPageImageSize(figure.page, size);
    GRect part, all;
    // `all` is the size the page is scaled to and `part` the area cut from it, so both must come
    // from the same call.
    if (!C2DViewerDoc::FigureRects(figure, size, part, all)) return gfx::Image();
    return Cut(DecodedAt(ToBook(figure.page), all), part);
}

gfx::Image FakeDocument::GetFigureThumbnail(const DocFigure& figure) { return GetFigureImage(figure, false, nullptr); }

gfx::Image FakeDocument::GetImageForPrint(int page, const GRect& rect, int* dpi) {
    // Written before the checks, so the caller gets a resolution even when the image comes back
    // empty.
    if (dpi) *dpi = GetDPI(page);
    if (m_closing || !InBook(ToBook(page))) return gfx::Image();
    return DecodedAt(ToBook(page), rect);
}

gfx::Image FakeDocument::GetDecodedImage(int page, const GRect& rect, bool* incomplete) {
    if (incomplete) *incomplete = false;
    if (m_closing) return gfx::Image();
    if (page == GetFrontCoverIndex() || page == GetBackCoverIndex()) {
        // The same exchange of covers as in GetPageImage, so both methods agree on which cover a
        // number means.
        if (!IsLeftToRight(-1)) page = page == GetFrontCoverIndex() ? GetBackCoverIndex() : GetFrontCoverIndex();
        return ToImage(GetCoverImage(page, &rect, 1));
    }
    if (!InBook(ToBook(page))) return gfx::Image();
    return DecodedAt(ToBook(page), rect);
}

gfx::Image FakeDocument::GetCoverPicture(int kind, const GRect&, int* dpi) {
    if (dpi) *dpi = 0;
    // Only kind 0, the front cover, and kind 2, the back cover, have a picture here.
    if (kind != 0 && kind != 2) return gfx::Image();
    return ToImage(m_covers[kind == 0 ? 0 : 1]);
}

bool FakeDocument::CopyPageToClipboard(int page, int width, int height) {
    int book = ToBook(page);
    // In modes 0 and 1 the number just past the last page can stand for the last page: in a book
    // of 9, page 9 is copied as page 8 if it falls outside the book.
    if ((m_mode == 0 || m_mode == 1) && page == m_total && page > 0 && !InBook(book)) book = ToBook(m_total - 1);
    if (m_closing || !m_clipboard || !InBook(book)) return false;
    gfx::Image image = DecodedAt(book, GRect(0, 0, width, height));
    if (image.empty() || !m_clipboard->PutImage(image)) return false;
    // Logged only after the clipboard has accepted the image, so m_copied lists successful copies,
    // in book order.
    m_copied.push_back(book);
    return true;
}

std::shared_ptr<const gfx::Image> FakeDocument::GetFrustumTexture(int type) {
    if (m_closing || type < 0 || type >= 12) return nullptr;
    return m_textures[type];
}

// --- text and media ---------------------------------------------------------------------------------------

bool FakeDocument::WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const {
    // The pages decide: objects set without pages count as no text layer, and `use` is not called.
    if (m_textPages.empty()) return false;
    use(DocTextLayer{m_textPages, m_textPointers});
    return true;
}

std::vector<std::u16string> FakeDocument::GetReflowFonts(int& count) const {
    count = static_cast<int>(m_reflowFonts.size());
    return m_reflowFonts;
}

bool FakeDocument::IsMediaReady(const tagMediaObject& item) const {
    // Looks up the index that AddMedia assigned; an index outside the list means not ready.
    return item.index >= 0 && static_cast<size_t>(item.index) < m_mediaReady.size() && m_mediaReady[item.index];
}

bool FakeDocument::SaveAnnotations(const char*) {
    if (m_saveFails) return false;
    // Keeps the records made for the current mode in memory and ignores the path. With m_saveFails
    // set, nothing is added.
    m_savedRecords.push_back(m_annotations.MakeRecords(m_mode));
    return true;
}

void FakeDocument::SetReadingTime(int64_t firstRead, int64_t secondsRead, int page) {
    // The times are stored before the navigation, which itself calls AccumulatePageTime. `page` is
    // in book order, and one outside the book restores the times only.
    m_readingTime.SetReadingTime(firstRead, secondsRead);
    if (InBook(page)) NavigateActiveView(kCmdGotoPage, view_rules::FromBookOrder(page, m_total, m_mode, m_leftToRight));
}

int FakeDocument::ReadPage() const {
    return view_rules::ReadBookPage(GetCurrentPage(), m_total, m_mode, m_leftToRight);
}

bool FakeDocument::SaveReadingTime() {
    ++m_readingTimeSaves;
    // Keeps the book page being read at this save, replacing that of the save before.
    m_savedLastPage = ReadPage();
    return true;
}
