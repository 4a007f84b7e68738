// Closing a book, and its annotations leaving or entering it as annotation files.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "reader/common/reader_log.h"
#include "reader/document/annotation_xml.h"
#include "reader/document/reading_time.h"
#include "reader/document/viewer_doc.h"
#include "reader/records/document_files.h"
#include "res/resource_library.h"

namespace {

constexpr int IDS_EXPORT_FAILED = 61632;
constexpr int IDS_NO_ANNOTATIONS = 61633;
constexpr int IDS_OFFER_EXPORT = 61680;
constexpr int IDS_BOOK_REPLACED = 61761;
constexpr int IDS_OTHER_WRITER = 61762;
constexpr int IDS_KEPT_IN = 61763;
constexpr int IDS_OFFER_RECOVERY = 61764;
constexpr int IDS_RECOVERY_UNREADABLE = 61765;
constexpr int IDS_NOTHING_KEPT = 61767;
constexpr int IDS_BOOK_READ_ONLY = 61776;
constexpr int IDS_NO_ROOM = 61777;

// A resource pattern with each "%s" replaced by the next of `texts` in order.
std::string WithTexts(const std::string& pattern, std::initializer_list<std::string> texts) {
    std::string out;
    auto next = texts.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "%s") == 0 && next != texts.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

bool FolderWritable(const std::string& folder) {
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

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
    int GetCurrentPage() const override { return m_doc.ReadPage(); }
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
    // The page read now is the one kept: the way back to the default view below may show
    // another.
    m_nClosePage = ReadPage();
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
        // Players go before any view and before the media files they read.
        if (auto players = GetMediaPlayers()) players->DestroyAllPlayers();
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
    if (auto players = GetMediaPlayers()) players->DestroyAllPlayers();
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
    const int page = ReadPage();
    bool timeSaved = m_readingTime.SaveReadingTime(*m_pLBFObject, page, !annotationsChanged);
    const bool annotationsSaved = !annotationsChanged || SaveAnnotationRecords(std::move(records), nullptr);
    // The book holds what the user kept of what recovery files brought in.
    if (!annotationsChanged) DropTakenRecoveryFiles();
    if (annotationsChanged && !annotationsSaved && timeSaved)
        timeSaved = m_readingTime.SaveReadingTime(*m_pLBFObject, page, true);
    if (!timeSaved) LogPrintf("cannot save the reading time");
    if (!annotationsSaved) OfferExportOfUnsavedAnnotations();
}

bool C2DViewerDoc::SaveAnnotationsIntoBook() {
    if (m_bWebDocument || !m_pLBFObject) return false;
    // The book holds them already (as a save of a copy finds them without an edit): it is
    // not rewritten.
    if (!AnnotationsDifferFromBook()) {
        LogPrintf("annotations of %s unchanged; the book is not written", m_strPath.c_str());
        DropTakenRecoveryFiles();
        return true;
    }
    if (SaveAnnotations(nullptr)) return true;
    OfferExportOfUnsavedAnnotations();
    return false;
}

bool C2DViewerDoc::OfferExportOfUnsavedAnnotations() {
    LogPrintf("cannot save annotation");
    // Kept before anything is asked: the question may end without an answer (a logout).
    const std::string recovery = WriteRecoveryFile();
    if (!m_pFrame) return false;
    std::string question;
    if (m_saveRefusal == SaveRefusal::BookReplaced) question = res::LoadString(IDS_BOOK_REPLACED) + "\n\n";
    if (m_saveRefusal == SaveRefusal::OtherWriter) question = res::LoadString(IDS_OTHER_WRITER) + "\n\n";
    if (m_saveRefusal == SaveRefusal::ReadOnly) question = res::LoadString(IDS_BOOK_READ_ONLY) + "\n\n";
    if (m_saveRefusal == SaveRefusal::NoRoom) question = res::LoadString(IDS_NO_ROOM) + "\n\n";
    question += recovery.empty() ? res::LoadString(IDS_NOTHING_KEPT) : WithTexts(res::LoadString(IDS_KEPT_IN), {recovery});
    question += "\n\n" + res::LoadString(IDS_OFFER_EXPORT);
    while (m_pFrame->AskYesNo(question, true))
        if (RunAnnotationExport() == 0) {
            // The export holds them now.
            if (!recovery.empty()) ::unlink(recovery.c_str());
            m_strRecoveryFile.clear();
            return true;
        }
    LogPrintf("the annotations that could not be saved were not exported%s%s",
              recovery.empty() ? "; no copy could be kept" : "; they are kept in ", recovery.c_str());
    return false;
}

std::string C2DViewerDoc::WriteRecoveryFile() {
    if (GetAnnotationCount() == 0) return {};
    DocFileAccess access(*this);
    CAnnotationXmlWriter writer(&access);
    // It names its book, so it is offered to that book alone.
    writer.SetBook(RecoveryBook());
    std::vector<int> pages;
    for (int p = 1; p <= GetTotalPage(); ++p) pages.push_back(p);
    if (writer.BuildXml(pages) != 0 || writer.Xml().empty()) return {};
    const std::string& xml = writer.Xml();
    char stamp[32];
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string name = ExportBaseName(m_strPath, m_bWebDocument, GetTitle()) + "-" + stamp + ".kva";
    // This document's earlier recovery file is replaced; else the state folder, else the
    // cache. Never beside the book, on the medium that refused.
    std::vector<std::string> candidates;
    if (!m_strRecoveryFile.empty()) candidates.push_back(m_strRecoveryFile);
    for (const std::string& base : {platform::StateDir(), platform::CacheDir()}) {
        if (base.empty()) continue;
        const std::string folder = platform::JoinPath(base, "recovery");
        if (!platform::MakePrivateDir(folder)) {
            LogPrintf("cannot make the recovery folder %s (%s)", folder.c_str(), std::strerror(errno));
            continue;
        }
        candidates.push_back(platform::JoinPath(folder, name));
    }
    for (const std::string& path : candidates) {
        platform::DurableFile file;
        if (file.Create(path, 0600) && platform::WriteAll(file.Fd(), xml.data(), xml.size()) && file.Commit()) {
            LogPrintf("annotations of %s that could not be saved are kept in %s", m_strPath.c_str(), path.c_str());
            m_strRecoveryFile = path;
            return path;
        }
        LogPrintf("cannot write the recovery file %s (%s)", path.c_str(), std::strerror(file.Error() ? file.Error() : errno));
    }
    LogPrintf("no recovery file could be kept for %s", m_strPath.c_str());
    return {};
}

AnnotationFileBook C2DViewerDoc::RecoveryBook() const {
    AnnotationFileBook book;
    if (m_pLBFObject) book.documentId = m_pLBFObject->GetDocumentId();
    book.realPath = m_strRealPath.empty() ? m_strPath : m_strRealPath;
    return book;
}

void C2DViewerDoc::DropTakenRecoveryFiles() {
    for (const std::string& f : m_takenRecoveryFiles)
        if (::unlink(f.c_str()) == 0) LogPrintf("recovery file %s removed: the book holds its annotations", f.c_str());
    m_takenRecoveryFiles.clear();
}

std::vector<std::string> C2DViewerDoc::FindRecoveryFiles() const {
    std::vector<std::string> found;
    if (m_bWebDocument || m_strPath.empty()) return found;
    struct stat book {};
    if (::stat(m_strPath.c_str(), &book) != 0) return found;
    const AnnotationFileBook self = RecoveryBook();
    const std::string prefix = ExportBaseName(m_strPath, false, GetTitle()) + "-";
    for (const std::string& base : {platform::StateDir(), platform::CacheDir()}) {
        if (base.empty()) continue;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(platform::JoinPath(base, "recovery"), ec)) {
            const std::string name = entry.path().filename().string();
            // "<name>-YYYYmmdd-HHMMSS.kva"
            if (name.size() != prefix.size() + 19 || name.compare(0, prefix.size(), prefix) != 0 ||
                name.compare(name.size() - 4, 4, ".kva") != 0)
                continue;
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // Only what is not older than the book: a later save into the book holds the marks.
            if (st.st_mtim.tv_sec < book.st_mtim.tv_sec ||
                (st.st_mtim.tv_sec == book.st_mtim.tv_sec && st.st_mtim.tv_nsec < book.st_mtim.tv_nsec))
                continue;
            // Another book of the same file name (or a copy of this one elsewhere) is not this
            // book; a file that names no book cannot tell, and is left for an import by hand.
            AnnotationFileBook named;
            if (!ReadAnnotationFileBook(entry.path().string(), named)) {
                LogPrintf("recovery file %s names no book; not offered", entry.path().c_str());
                continue;
            }
            if (!(named == self)) {
                LogPrintf("recovery file %s is for %s, not for this book", entry.path().c_str(), named.realPath.c_str());
                continue;
            }
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

void C2DViewerDoc::OfferRecoveryFiles() {
    if (!m_pFrame) return;
    const std::vector<std::string> files = FindRecoveryFiles();
    if (files.empty()) return;
    std::string list;
    for (const std::string& f : files) list += (list.empty() ? "" : ", ") + f;
    LogPrintf("recovery files for %s: %s", m_strPath.c_str(), list.c_str());
    if (!m_pFrame->AskYesNo(WithTexts(res::LoadString(IDS_OFFER_RECOVERY), {GetTitle(), list}), true)) {
        LogPrintf("recovery files left in place");
        return;
    }
    for (const std::string& f : files) {
        const int result = ImportAnnotations(f);
        if (result != 0) {
            LogPrintf("recovery file %s refused: %d", f.c_str(), result);
            m_pFrame->ShowMessage(FormatResourceInts(WithTexts(res::LoadString(IDS_RECOVERY_UNREADABLE), {f}), {result}),
                                  kDocMsgWarning);
            continue;
        }
        // It goes once the book holds its annotations.
        LogPrintf("recovery file %s imported", f.c_str());
        m_takenRecoveryFiles.push_back(f);
    }
    // All of them there already: nothing is waiting for a save.
    if (!AnnotationsDifferFromBook()) DropTakenRecoveryFiles();
    if (m_onChanged) m_onChanged();
}

// --- annotation files --------------------------------------------------------------------------

bool C2DViewerDoc::ExportAnnotations() { return RunAnnotationExport() != 1; }

int C2DViewerDoc::RunAnnotationExport() {
    if (GetAnnotationCount() == 0) {
        if (m_pFrame) m_pFrame->ShowMessage(res::LoadString(IDS_NO_ANNOTATIONS), kDocMsgWarning);
        return 0;
    }
    AccumulatePageTime(ReadingNow());
    const std::string base = GetFileBaseName();
    const bool web = m_bWebDocument || (base.size() >= 7 && strncasecmp(base.c_str(), "http://", 7) == 0);
    // A plain file name whatever the book's path or address holds.
    std::string name = ExportBaseName(m_strPath.empty() ? base : m_strPath, web, GetTitle());
    if (web) {
        std::string folder = m_pFrame ? m_pFrame->DocumentsFolder() : std::string();
        if (!folder.empty() && folder.back() != '/') folder += '/';
        name = folder + name;
    } else if (!m_strPath.empty() && m_strPath.find("://") == std::string::npos) {
        // Beside the book when its folder takes files, else in the user's documents.
        const size_t slash = m_strPath.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : m_strPath.substr(0, slash + 1);
        if (FolderWritable(folder)) {
            if (slash != std::string::npos) name = folder + name;
        } else if (m_pFrame) {
            std::string documents = m_pFrame->DocumentsFolder();
            if (!documents.empty() && documents.back() != '/') documents += '/';
            name = documents + name;
        }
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
