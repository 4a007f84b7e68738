// C2DViewerDoc's navigation rules, metadata title and media list.
#include <pugixml.hpp>

#include <filesystem>
#include <initializer_list>

#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/document/view_rules.h"
#include "reader/document/viewer_doc.h"

namespace {

// One match at any position is enough. The media methods use it to tell addresses from file names,
// and they must pass the same list, or an item would count as an address in one method and as a
// file in another.
bool ContainsAny(const std::string& name, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (name.find(p) != std::string::npos) return true;
    return false;
}

// A name the library could have written into the media folder: no folders, no way out.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

tagDefaultViewInfo C2DViewerDoc::GetDefaultViewInfo() const {
    return m_pLBFObject ? m_pLBFObject->GetDefaultViewInfo() : tagDefaultViewInfo();
}
int C2DViewerDoc::GetLBFVersion(int position) const {
    return m_pLBFObject ? m_pLBFObject->GetLBFVersion(position) : 0;
}
int C2DViewerDoc::GetDefaultAngle() const { return m_pLBFObject ? m_pLBFObject->GetDefaultAngle() : 0; }
int C2DViewerDoc::GetXmlMetaData(std::u16string& xml) const {
    xml.clear();
    return m_pLBFObject ? m_pLBFObject->GetXmlMetaData(xml) : 0;
}
int C2DViewerDoc::GetLogicalPage(int page) const { return m_pLBFObject ? m_pLBFObject->GetLogicalPage(page) : 0; }
// Without a book this gives -999, not the 0 of its neighbours, so callers must test for it before
// using the result as a page.
int C2DViewerDoc::GetPhysicalPage(int label, int flag) const {
    return m_pLBFObject ? m_pLBFObject->GetPhysicalPage(label, flag) : -999;
}
std::vector<tagTOCInfo> C2DViewerDoc::GetTOCInfo() const {
    return m_pLBFObject ? m_pLBFObject->GetTOCInfo() : std::vector<tagTOCInfo>();
}
std::string C2DViewerDoc::GetDocumentID() const { return m_pLBFObject ? m_pLBFObject->GetID() : std::string(); }
bool C2DViewerDoc::IsReflowViewEnable() const { return m_pLBFObject && m_pLBFObject->IsReflowViewEnable(); }
int C2DViewerDoc::GetDefaultTextMinSize() const { return m_pLBFPage ? m_pLBFPage->GetDefaultTextMinSize() : 1; }
// The count is set before the early return, so it is 0 whenever the list is empty for want of a
// book. Otherwise count and names come from two separate calls to the library.
std::vector<std::u16string> C2DViewerDoc::GetReflowFonts(int& count) const {
    count = 0;
    if (!m_pLBFPage || !m_pLBFObject) return {};
    count = m_pLBFObject->GetReflowFontCount();
    return m_pLBFObject->GetReflowFontname();
}

// Mode -1 stands for the view mode the document is in now.
bool C2DViewerDoc::IsLeftToRight(int mode) const {
    return view_rules::IsLeftToRight(mode == -1 ? GetViewMode() : mode, m_bLeftToRight);
}

// Both modes are passed in, so the rule itself does not depend on whether the document has already
// switched.
void C2DViewerDoc::RemapPageForViewMode(int oldMode, int newMode) {
    SetCurrentPage(view_rules::RemapPage(GetCurrentPage(), GetTotalPage(), oldMode, newMode, m_bLeftToRight));
}

int C2DViewerDoc::GetDisplayPageNumber(int page) const {
    return view_rules::DisplayPageNumber(page, GetTotalPage(), GetViewMode(), m_bLeftToRight);
}

// Each way of failing gives an empty string: no book, no metadata, text that does not parse, or no
// title element.
std::string C2DViewerDoc::GetMetaTitle() const {
    if (!m_pLBFObject) return std::string();
    std::u16string xml;
    if (m_pLBFObject->GetXmlMetaData(xml) <= 0) return std::string();
    const std::string text = platform::Utf16ToUtf8(xml);
    pugi::xml_document doc;
    // No document type, no entities beyond XML's own: the text comes from the book.
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype)) return std::string();
    // Visits the elements at every depth and compares the name as written, prefix included. No
    // namespace lookup takes place.
    for (pugi::xpath_node node : doc.select_nodes("//*"))
        if (std::string(node.node().name()) == "dc:title") {
            // string(.) joins the text of all nested elements, so a title wrapped in list
            // elements, as in <dc:title><a><b>Moby</b></a></dc:title>, still gives "Moby".
            return pugi::xpath_query("string(.)").evaluate_string(node);
        }
    return std::string();
}

// Rebuilds the list from the library's records. Clearing destroys the old items, so pointers to
// them must not be kept across this call.
void C2DViewerDoc::LoadMediaList() {
    m_vecMedia.clear();
    if (!m_pLBFObject) return;
    m_pLBFObject->ExtractMM();
    const std::vector<tagMultimediaInfo> records = m_pLBFObject->GetMultimediaList();
    const std::string folder = m_pLBFObject->GetMMPath();
    for (size_t i = 0; i < records.size(); ++i) {
        const tagMultimediaInfo& r = records[i];
        auto item = std::make_unique<tagMediaObject>();
        item->page = r.page;
        // Records count pages from 0 and the lookup from 1: a record on page 4 asks for page 5,
        // and if the answer is 0, 5 itself becomes the logical page.
        int logical = m_pLBFObject->GetLogicalPage(r.page + 1);
        item->logicalPage = logical ? logical : r.page + 1;
        item->left = r.x;
        item->top = r.y;
        item->right = r.x + r.width;
        item->bottom = r.y + r.height;
        // The position in the library's list, not in m_vecMedia. If record 1 is skipped, record 2
        // is stored second but keeps index 2, which GetMultimediaResult needs.
        item->index = static_cast<int>(i);
        // Trailing NULs must go before the tests below, because IsPlainName turns down a name that
        // contains one.
        std::string name = platform::Utf16ToUtf8(r.name);
        while (!name.empty() && name.back() == '\0') name.pop_back();
        if (ContainsAny(name, {"mms:", "http:", "urn:"})) {
            item->name = name;
        } else if (IsPlainName(name) && !folder.empty()) {
            // The library writes its files under lower-case names, a ".ex" package as the
            // ".x" model file inside it.
            std::string file = AsciiLower(name);
            // "Model.EX" has become "model.ex" by now, and replacing its last two characters gives
            // "model.x". A bare ".ex" is left as it is.
            if (file.size() > 3 && file.compare(file.size() - 3, 3, ".ex") == 0) file.replace(file.size() - 2, 2, "x");
            item->name = folder + "/" + file;
        } else {
            LogPrintf("media item %zu has no plain file name; not listed", i);
            continue;
        }
        m_vecMedia.push_back(std::move(item));
    }
}

// An address has no file to extract, so it is ready at once. Other items are ready when the
// library reports a nonzero result for their index.
bool C2DViewerDoc::IsMediaReady(const tagMediaObject& item) const {
    if (ContainsAny(item.name, {"mms:", "http:", "urn:"})) return true;
    return m_pLBFObject && m_pLBFObject->GetMultimediaResult(item.index) != 0;
}

// Not the plain opposite of IsMediaReady: while extraction runs, an unfinished item is neither
// ready nor failed. Without a book, a file item counts as failed.
bool C2DViewerDoc::IsMediaFailed(const tagMediaObject& item) const {
    if (ContainsAny(item.name, {"mms:", "http:", "urn:"})) return false;
    if (!m_pLBFObject) return true;
    // The result is published before the extraction counts as ended: read in this order, an
    // item not ready after the extraction ended will not become ready.
    const bool extracting = m_pLBFObject->IsExtractingMedia();
    return !extracting && m_pLBFObject->GetMultimediaResult(item.index) == 0;
}

// Needs the book still open, since the folder comes from it, and the list still filled. The list
// itself is left unchanged, and a file that cannot be removed is passed over.
void C2DViewerDoc::DeleteMediaFiles() {
    if (!m_pLBFObject) return;
    namespace fs = std::filesystem;
    const std::string folder = m_pLBFObject->GetMMPath();
    if (folder.empty()) return;
    std::error_code ec;
    // Both sides of the comparison below are made canonical, so a folder reached through a link or
    // ".." still compares equal.
    const fs::path root = fs::weakly_canonical(folder, ec);
    for (const auto& item : m_vecMedia) {
        if (ContainsAny(item->name, {"mms:", "http:", "urn:"})) continue;
        const fs::path file(item->name);
        // Only a file the library put straight into this book's media folder, never a link.
        if (fs::weakly_canonical(file.parent_path(), ec) != root || ec) continue;
        // symlink_status looks at the entry itself, so a link is not taken for a regular file; an
        // item never written to disk is skipped here too.
        if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
        fs::remove(file, ec);
    }
}

// True means that the folder was a real directory and removal was attempted. An empty name, a
// missing folder or a link to a directory gives false.
bool C2DViewerDoc::DeleteFolderTree(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, ec))) return false;
    // remove_all removes links themselves, never what they point to.
    fs::remove_all(folder, ec);
    return true;
}

// --- text layer, search hits, the views ------------------------------------------------------

IViewNavigator* C2DViewerDoc::Navigator(DocViewSlot slot) const {
    // The range check also turns down Count, which is not a slot. Null comes back for an empty
    // slot too, so callers test the result.
    const int i = static_cast<int>(slot);
    return i >= 0 && i < static_cast<int>(DocViewSlot::Count) ? m_navigators[i] : nullptr;
}

// The lock is held while `use` runs and released on return, so the callback should take what it
// needs from the layer and not keep references. When the result is false, `use` was not called, so
// callers preset their own result.
bool C2DViewerDoc::WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const {
    if (!m_pLBFPage) return false;
    CLBFPage::TextLock text = m_pLBFPage->LockTextData();
    if (!text) return false;
    use(DocTextLayer{text.Pages(), text.Objects()});
    return true;
}

bool C2DViewerDoc::HasTextLayer() const {
    bool loaded = false;
    WithTextLayer([&loaded](const DocTextLayer& layer) { loaded = !layer.pages.empty(); });
    return loaded;
}

void C2DViewerDoc::GotoSearchHit(const DocSearchHit& hit) {
    // Reading time is settled before the view moves to another page.
    AccumulatePageTime(ReadingNow());
    const int mode = GetViewMode();
    // Hits carry the page in book order, while views expect their own order.
    const int page = FromBookOrder(hit.page);
    // The slot is looked up again after Navigate, so a view that unregistered itself during the
    // call is not returned.
    auto go = [this](DocViewSlot slot, int to) {
        if (slot == DocViewSlot::Page) m_nNavigatedPage = to;
        if (IViewNavigator* view = Navigator(slot)) view->Navigate(kCmdGotoPage, to);
        return Navigator(slot);
    };
    switch (mode) {
        case 6:
        case 7:
            if (IViewNavigator* view = go(DocViewSlot::DiscreteReflow, page)) view->TakeFocus();
            break;
        case 8: go(DocViewSlot::ReflowLeft, page); break;
        case 9:
            if (IViewNavigator* view = Navigator(DocViewSlot::Group)) view->GoToUnit(hit);
            break;
        default: go(DocViewSlot::Page, page); break;
    }
    if (m_onChanged) m_onChanged();
}

// `first` counts from 0. A negative `first` or a count below 1 means that there is no hit.
void C2DViewerDoc::ShowSearchHit(int first, int count) {
    const int mode = GetViewMode();
    if (mode == 9) return;
    if (first < 0 || count <= 0) {
        // No hit: the text view drops the marks of the last one.
        if (IViewNavigator* view = Navigator(view_rules::TextSlot(mode))) view->ShowSearchHit(-1, 0);
        return;
    }
    if (mode >= 6 && mode <= 8) {
        // The reflow views show text only: a run of figures alone has nothing to mark.
        bool anyText = false;
        // The text lock is released again before the view is called below. Without a text layer
        // anyText stays false and the view is not touched.
        WithTextLayer([&](const DocTextLayer& layer) { anyText = view_rules::RunHasText(layer.objects, first, count); });
        if (!anyText) return;
    }
    if (IViewNavigator* view = Navigator(view_rules::TextSlot(mode))) view->ShowSearchHit(first, count);
}

// `ordinal` counts from 1, so 5 becomes entry 4. True says only that the ordinal lies in the list,
// not that a view marked anything.
bool C2DViewerDoc::ShowSearchHitAt(int ordinal, int count) {
    size_t objects = 0;
    // Only the size is copied out, because ShowSearchHit may take the text lock again.
    WithTextLayer([&objects](const DocTextLayer& layer) { objects = layer.objects.size(); });
    if (ordinal < 1 || static_cast<size_t>(ordinal) > objects) return false;
    ShowSearchHit(ordinal - 1, count);
    return true;
}

void C2DViewerDoc::RefreshAllViews() {
    for (DocViewSlot slot : view_rules::kRefreshedSlots)
        if (IViewNavigator* view = Navigator(slot)) view->RefreshView();
}

// Only the reflow modes react: mode 8 without forcing a new layout, modes 6 and 7 with it.
void C2DViewerDoc::ApplyTextSetting() {
    const int mode = GetViewMode();
    if (mode == 8) {
        if (IViewNavigator* view = Navigator(DocViewSlot::Reflow)) view->ApplyTextSetting(false);
    } else if (mode == 6 || mode == 7) {
        if (IViewNavigator* view = Navigator(DocViewSlot::DiscreteReflow)) view->ApplyTextSetting(true);
    }
}

void C2DViewerDoc::ClearSelection() {
    const int mode = GetViewMode();
    // The group view keeps no selection of its own.
    const DocViewSlot slot = mode == 9 ? DocViewSlot::Page : view_rules::TextSlot(mode);
    if (IViewNavigator* view = Navigator(slot)) view->ClearSelection();
}

void C2DViewerDoc::PostActivateCommand() {
    // Only the low 16 bits are posted: a stored 0x18005 goes out as 0x8005. An id of 0 means there
    // is no menu entry to activate.
    if (m_pFrame && m_nOpenDocMenuId) m_pFrame->PostCommand(m_nOpenDocMenuId & 0xFFFF);
}
