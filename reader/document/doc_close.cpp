// Closing a book, and its annotations leaving or entering it as annotation files.
#include <strings.h>

#include <algorithm>

#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "reader/common/reader_log.h"
#include "reader/document/annotation_xml.h"
#include "reader/document/reading_time.h"
#include "reader/document/viewer_doc.h"
#include "res/resource_library.h"

namespace {

constexpr int IDS_EXPORT_FAILED = 61632;
constexpr int IDS_NO_ANNOTATIONS = 61633;
constexpr int IDS_OFFER_EXPORT = 61680;

// The document as the annotation file sees it.
class DocFileAccess : public AnnotationFileDocument {
public:
    explicit DocFileAccess(C2DViewerDoc& doc) : m_doc(doc) {}
    CAnnotationList& Annotations() override { return m_doc.AnnotationList(); }
    int GetTotalPage() const override { return m_doc.GetTotalPage(); }
    bool GetLayoutPageSize(int page, tagSIZE& size) const override {
        std::shared_ptr<CLBFObject> book = m_doc.GetLBFObject();
        if (!book || m_doc.GetTotalPage() <= 0) return false;
        size = book->GetImageSize(std::clamp(page, 0, m_doc.GetTotalPage() - 1), 0);
        return true;
    }
    int GetViewMode() const override { return m_doc.GetViewMode(); }
    int GetCurrentPage() const override { return m_doc.GetCurrentPage(); }
    void SwitchMemoWindows(int oldMode, int newMode) override { m_doc.SwitchMemoWindows(oldMode, newMode); }
    NoteWindowHost* PageNoteHost() override { return m_doc.PageNoteHost(); }
    int64_t GetFirstReadTime() const override {
        int64_t first = 0, seconds = 0, opened = 0;
        m_doc.GetReadingTime(first, seconds, opened);
        return first;
    }
    int64_t SecondsReadNow() const override { return m_doc.SecondsReadNow(); }
    std::string GetPageTimeXml() const override { return m_doc.GetPageTimeXml(); }
    void AddPageTime(int page, int seconds) override { m_doc.AddPageTime(page, seconds); }
    void SetReadingTime(int64_t firstRead, int64_t secondsRead, int page) override {
        m_doc.SetReadingTime(firstRead, secondsRead, page);
    }

private:
    C2DViewerDoc& m_doc;
};

}  // namespace

// --- the close -------------------------------------------------------------------------------

bool C2DViewerDoc::PrepareClose() {
    AccumulatePageTime(ReadingNow());
    if (m_bClosePrepared) return true;
    m_bClosePrepared = true;
    // A web book cannot keep annotations: they leave only as a file. A dialog left on the way
    // brings the question back rather than dropping them.
    if (m_bWebDocument && m_annotations.IsChanged() && GetAnnotationCount() > 0 && m_pFrame) {
        while (m_pFrame->AskYesNo(res::LoadString(IDS_OFFER_EXPORT), false))
            if (RunAnnotationExport() == 0) break;
    }
    return true;
}

bool C2DViewerDoc::BeginClose() {
    if (m_bCloseBegun) return true;
    if (m_pFrame) m_pFrame->HidePageSlider();
    // Memo notes and the layout go back to their page-view state first; the notes move only
    // for a switch made here (an earlier switch moved them already, and a second move would
    // put older texts over newer ones).
    const int before = GetViewMode();
    if (m_pViewHost) m_pViewHost->SwitchToPageView(this);
    if (GetViewMode() != before) SwitchMemoWindows(before, GetViewMode());
    if (m_pViewHost) m_pViewHost->ApplyDefaultView(true);
    m_bCloseBegun = true;
    // Without a page view to wait for, the close goes on now.
    return !(m_pViewHost && m_pViewHost->StartCloseTimer());
}

void C2DViewerDoc::OnFileClose() {
    if (!PrepareClose() || !BeginClose()) return;
    if (m_onCloseRequest) m_onCloseRequest(this);
}

void C2DViewerDoc::OnCloseDocument() {
    LogPrintf("Close document %s", m_strFileName.c_str());
    const bool drawn = m_bViewDrawn;
    const bool onlyDocument = !m_pFrame || m_pFrame->OtherOpenDocuments(this) == 0;
    if (drawn) {
        MarkClosing();
        LogIOData();
        if (m_pFrame) {
            m_pFrame->StopSearch();
            m_pFrame->RemoveOpenDocMenuItem(m_nOpenDocMenuId);
            if (onlyDocument) {
                m_pFrame->HideSearchBar(true);
                m_pFrame->ExitFullScreen();
                m_pFrame->SetNonPageView(false);
                m_pFrame->EnableZoomBox(false);
                m_pFrame->HidePageSlider();
            }
            if (m_pFrame->HasPageToolbar()) m_pFrame->HidePageSlider();
        }
        // The workers are told to stop; their ends are awaited as the library objects go,
        // which the save below does not need (they only read pages).
        if (m_pLBFPage) m_pLBFPage->Stop(0);
        if (m_pLBFObject) m_pLBFObject->Stop();
        AskPageRequestThreadToStop();
        if (!m_bWebDocument && m_pLBFObject) SaveIntoBookAtClose();
        DeleteAllAnnotations();
        if (m_pFrame) m_pFrame->DocumentClosed(this);
        DeleteMediaFiles();
    }
    MarkClosing();
    DeleteLibraryObjects();
    if (drawn && m_pFrame) {
        m_pFrame->UpdateCaptionButtons();
        if (onlyDocument) m_pFrame->UpdateDocumentBars(false);
    }
}

void C2DViewerDoc::SaveIntoBookAtClose() {
    // An unchanged book is not rewritten (nor is a read-only one asked to be).
    CAnnotationList::Records records = m_annotations.MakeRecords(GetViewMode());
    const bool annotationsChanged = !CAnnotationList::SameRecords(records, m_bookRecords);
    // The reading time reaches the disk with the annotations' own flush of the book (one
    // wait for the disk, not two), or with one of its own when no annotation save flushes.
    const int page = GetCurrentPage();
    bool timeSaved = m_readingTime.SaveReadingTime(*m_pLBFObject, page, !annotationsChanged);
    const bool annotationsSaved = !annotationsChanged || SaveAnnotationRecords(std::move(records), nullptr);
    if (annotationsChanged && !annotationsSaved && timeSaved)
        timeSaved = m_readingTime.SaveReadingTime(*m_pLBFObject, page, true);
    if (!timeSaved) LogPrintf("cannot save the reading time");
    if (!annotationsSaved) OfferExportOfUnsavedAnnotations();
}

bool C2DViewerDoc::OfferExportOfUnsavedAnnotations() {
    LogPrintf("cannot save annotation");
    if (!m_pFrame) return false;
    while (m_pFrame->AskYesNo(res::LoadString(IDS_OFFER_EXPORT), true))
        if (RunAnnotationExport() == 0) return true;
    LogPrintf("the user declined to export the annotations that could not be saved");
    return false;
}

// --- annotation files --------------------------------------------------------------------------

bool C2DViewerDoc::ExportAnnotations() { return RunAnnotationExport() != 1; }

int C2DViewerDoc::RunAnnotationExport() {
    if (GetAnnotationCount() == 0) {
        if (m_pFrame) m_pFrame->ShowMessage(res::LoadString(IDS_NO_ANNOTATIONS), kDocMsgWarning);
        return 0;
    }
    AccumulatePageTime(ReadingNow());
    std::string name = GetFileBaseName();
    if (m_bWebDocument || (name.size() >= 7 && strncasecmp(name.c_str(), "http://", 7) == 0)) {
        std::string folder = m_pFrame ? m_pFrame->DocumentsFolder() : std::string();
        if (!folder.empty() && folder.back() != '/') folder += '/';
        name = folder + name.substr(name.find_last_of('/') + 1);
    } else if (!m_strPath.empty() && m_strPath.find("://") == std::string::npos) {
        // Beside the book.
        const size_t slash = m_strPath.find_last_of('/');
        if (slash != std::string::npos) name = m_strPath.substr(0, slash + 1) + name;
    }
    name += ".kva";
    const std::string path = m_pFrame ? m_pFrame->ChooseAnnotationFile(name) : std::string();
    if (path.empty()) return 1;

    DocFileAccess access(*this);
    CAnnotationXmlWriter writer(&access);
    writer.SetPath(path);
    std::shared_ptr<IDocFrame> frame = m_pFrame;
    writer.m_choosePages = [frame](int count, std::vector<int>& pages) {
        return frame->ChoosePageRange(count, pages);
    };
    const int result = writer.ExportToFile();
    if (result != 0) {
        LogPrintf("annotation export to %s failed: %d", path.c_str(), result);
        m_pFrame->ShowMessage(FormatResourceInts(res::LoadString(IDS_EXPORT_FAILED), {result}), kDocMsgWarning);
    }
    return result;
}

int C2DViewerDoc::ImportAnnotations(const std::string& path) {
    DocFileAccess access(*this);
    CAnnotationXmlReader reader(&access);
    reader.SetPath(path);
    return reader.Load(nullptr, 0, false);
}
