/*
 * Exports a book as separate pictures, as a PDF made from such pictures, or as a package with a
 * reflowable text, media and figures. Run checks the request and chooses the path: pictures go
 * through ExportPage, ExportCover and Save, which record what they wrote in m_written and
 * m_covers, and MakePdf then reads those records. MakePackage works on its own with a CEbkWriter
 * and a list of files. Cancelling and a closing book are polled between steps. A page or cover
 * without a picture is skipped; a failed save ends a picture or PDF export, while a package goes
 * on without that picture.
 */
#include "reader/export/export_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "gfx/codec.h"
#include "gfx/scale.h"
#include "pdfwriter/pdf_converter.h"
#include "platform/clock.h"
#include "platform/durable_file.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/document/viewer_document.h"
#include "reader/export/ebk_writer.h"
#include "reader/export/package_export.h"
#include "reader/export/pdf_export.h"
#include "reader/web/web_service_client.h"
#include "reader/records/document_files.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace {

// The package export's progress titles in the language library.
constexpr int kStrPackageMedia = 118210;
constexpr int kStrPackageCovers = 118211;
constexpr int kStrPackagePage = 118212;  // "%d": the page
constexpr int kStrPackageInformation = 118213;

std::string PackageText(int id, const char* fallback) {
    std::string text = res::LoadString(id);
    return text.empty() ? fallback : text;
}

bool IsWebAddress(const std::string& path) {
    return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

// "Error %d: %s" from the library; a translation that changed its conversions is not trusted.
std::string LibraryErrorText(int code, const std::string& why) { return res::FormatString(61452, "Error %d: %s", {code, why}); }

}  // namespace

// The cancel flag is read anew at each poll, so the caller's atomic must outlive the job. m_base,
// the stem of the exported file names, is fixed here once: it comes from the full address for a
// web document and from the file's base name otherwise.
CExportJob::CExportJob(IViewerDocument* doc, ExportSettings settings, IExportSink& sink, const std::atomic<bool>& cancel)
    : m_pDoc(doc), m_settings(std::move(settings)), m_sink(sink), m_cancel(cancel) {
    if (m_pDoc) {
        const bool web = IsWebAddress(m_pDoc->GetFilePath());
        m_base = ExportBaseName(web ? m_pDoc->GetFilePath() : m_pDoc->GetFileBaseName(), web, m_pDoc->GetDocTitle());
    }
}

bool CExportJob::Stopping() const { return m_cancel.load() || (m_pDoc && m_pDoc->IsClosing()); }

// Needs m_counts filled. The title counts items but the percentage counts steps, because a PDF
// export goes on with further steps after its last picture, reported by PdfProgress.
void CExportJob::Announce(int count) {
    m_sink.SetTitle(res::FormatString(61571, "Exporting %d of %d", {count, m_counts.items}));
    m_sink.SetProgress(ExportPercent(count, m_counts.steps));
}

// The order of the checks decides the result: a cancel already set or a format outside the range
// ends as Cancelled, and a missing document with a valid format ends as Done with nothing written.
// The package leaves before m_counts and the layout size are set and does not use them.
ExportEnd CExportJob::Run() {
    if (m_cancel.load()) return ExportEnd::Cancelled;
    if (m_settings.format < kExportJpeg || m_settings.format > kExportPackage) {
        LogPrintf("export: kind %d is not available", m_settings.format);
        return ExportEnd::Cancelled;
    }
    if (!m_pDoc) return ExportEnd::Done;
    if (m_settings.format == kExportPackage) return MakePackage();
    const bool pdf = m_settings.format == kExportPdf;
    m_counts = CountExport(static_cast<int>(m_settings.pages.size()), m_settings.covers, m_pDoc->HasCoverPage(),
                           m_settings.format);
    tagSIZE layout{};
    m_pDoc->GetLayoutPageSize(0, layout);
    m_layoutWidth = layout.cx;
    m_layoutHeight = layout.cy;
    LogPrintf("export: %zu page(s), covers %d, kind %d, %d items in %d steps to %s", m_settings.pages.size(),
              m_settings.covers ? 1 : 0, m_settings.format, m_counts.items, m_counts.steps, m_settings.folder.c_str());

    // The pictures a PDF is made of never reach the user's folder: earlier exports there keep
    // their files, and nothing is left behind.
    std::unique_ptr<CExportWorkFolder> work;
    m_pictureFolder = m_settings.folder;
    if (pdf) {
        work = std::make_unique<CExportWorkFolder>();
        if (work->Path().empty()) {
            // When errno is 0 the message would describe a success, so EIO takes its place both in
            // the code and in the text.
            m_error = LibraryErrorText(errno ? errno : EIO, std::string(std::strerror(errno ? errno : EIO)) + " (work folder)");
            return ExportEnd::Failed;
        }
        m_pictureFolder = work->Path();
    }

    ExportEnd end = ExportEnd::Done;
    int count = 0;
    for (int page : m_settings.pages) {
        Announce(++count);
        // False means that a picture could not be saved; a page without a picture counts as done.
        // The stop test comes after the page, so a started page is finished, and the break leaves
        // end at Done for the test below the loops to turn into Cancelled.
        if (!ExportPage(page)) {
            end = ExportEnd::Failed;
            break;
        }
        if (Stopping()) break;
    }
    if (end == ExportEnd::Done && m_settings.covers && !Stopping()) {
        for (int kind : {0, 1, 2}) {
            if (kind == 1 && !m_pDoc->HasCoverPage()) continue;
            Announce(++count);
            if (!ExportCover(kind)) {
                end = ExportEnd::Failed;
                break;
            }
            if (Stopping()) break;
        }
    }
    if (end == ExportEnd::Done && Stopping()) {
        LogPrintf("export: stopped after item %d of %d%s", count, m_counts.items,
                  m_pDoc->IsClosing() ? " (the book is closing)" : "");
        end = ExportEnd::Cancelled;
    }
    if (pdf) {
        if (end == ExportEnd::Done) end = MakePdf();
        LogPrintf("TD1");
        LogPrintf("TD2");
        // The work folder has to live until MakePdf has returned, because the paths in m_written
        // and m_covers point into it.
        work.reset();
        LogPrintf("TDE");
    }
    return end;
}

// Static because the writer calls back through a plain function pointer; user is the job given to
// PDFSetCallBack. The steps carry on where the pictures ended: with 10 items, page index 0 is step
// 11.
void CExportJob::PdfProgress(void* user, int pageIndex) {
    auto* job = static_cast<CExportJob*>(user);
    job->m_sink.SetTitle(res::FormatString(61615, "Making the PDF: page %d of %d", {pageIndex + 1, job->m_counts.items}));
    job->m_sink.SetProgress(ExportPercent(pageIndex + job->m_counts.items + 1, job->m_counts.steps));
}

// The PDF calls take no handle and so work on one shared document. Once PDFInitializeA has been
// called, each way out must pass through PDFClose, the failed start included. The pictures must
// already be saved, since they are handed over by path.
ExportEnd CExportJob::MakePdf() {
    m_pdfPath = m_settings.folder + "/" + m_base + ".pdf";
    // The writer keeps the new file under a name of its own until it is whole: an older file
    // of the name stays until then.
    const bool replacing = access(m_pdfPath.c_str(), F_OK) == 0;
    if (!PDFInitializeA(m_pdfPath.c_str(), 5, 0)) {
        const std::string why = PDFGetLastError();
        LogPrintf("pdf: %s cannot be made: %s", m_pdfPath.c_str(), why.c_str());
        m_error = LibraryErrorText(EIO, why + " (" + m_pdfPath + ")");
        PDFClose();
        return ExportEnd::Failed;
    }
    PDFSetCallBack(&CExportJob::PdfProgress, this);
    int pages = 0;
    const auto add = [&](const ExportedFile& file, int dpi) {
        // An empty path marks a cover that was not exported or had no picture.
        if (file.path.empty()) return;
        // A page without a resolution would have no paper size.
        if (dpi <= 0) {
            LogPrintf("pdf: %s left out, no resolution", file.path.c_str());
            return;
        }
        PDFAddImageA(file.path.c_str(), file.width, file.height, dpi, dpi, 8);
        ++pages;
    };
    // A stand-in cover is made at the layout size of the first page and takes its resolution
    // when its picture names none.
    const auto coverDpi = [&](const ExportedFile& cover) {
        return cover.dpi > 0 || m_pDoc->HasCoverPage() ? cover.dpi : m_pDoc->GetDPI(0);
    };
    add(m_covers[0], coverDpi(m_covers[0]));
    // The resolution each page had when it was decoded for the export (a page decoded no
    // longer may read as the library's default by now).
    for (const ExportedFile& file : m_written) add(file, file.dpi > 0 ? file.dpi : m_pDoc->GetDPI(file.page - 1));
    add(m_covers[2], coverDpi(m_covers[2]));
    LogPrintf("pdf: %d page(s) into %s", pages, m_pdfPath.c_str());

    std::u16string xml;
    m_pDoc->GetXmlMetaData(xml);
    if (!xml.empty())
        for (const auto& [index, text] : DublinCoreForPdf(platform::Utf16ToUtf8(xml))) PDFSetMetadataA(text.c_str(), index);
    if (Stopping()) {
        PDFClose();
        return ExportEnd::Cancelled;
    }
    PDFSetCreatorA("Quorvane Reader(TM)");
    const int made = PDFMakeFile();
    // The reason is fetched before PDFClose ends the document it belongs to.
    const std::string why = PDFGetLastError();
    PDFClose();
    if (Stopping() && made) {
        // Finished before the cancel was seen. A file that took the place of an older one of
        // the name stays: removing it would lose both.
        if (!replacing) {
            std::remove(m_pdfPath.c_str());
            return ExportEnd::Cancelled;
        }
        LogPrintf("pdf: the cancel came after %s was complete; it is kept", m_pdfPath.c_str());
        return ExportEnd::Done;
    }
    // A cancel wins over a failure: the user who stopped the export gets no error text.
    if (Stopping()) return ExportEnd::Cancelled;
    if (!made) {
        LogPrintf("pdf: %s not made: %s", m_pdfPath.c_str(), why.c_str());
        m_error = LibraryErrorText(EIO, why + " (" + m_pdfPath + ")");
        return ExportEnd::Failed;
    }
    return ExportEnd::Done;
}

// Decodes one page, counted from 1, and saves it. While the picture is missing or incomplete, the
// sink is asked for another size and the decoding is tried again with the new width and height. It
// returns false only when saving fails, with m_error set by Save.
bool CExportJob::ExportPage(int page) {
    // Each page at its own size: pages of a book may differ (a fold-out map, a landscape
    // plate), and the layout size is the first page's.
    tagSIZE own{};
    const bool known = m_pDoc->GetPageImageSize(page - 1, own);
    const int fullWidth = known ? own.cx : m_layoutWidth, fullHeight = known ? own.cy : m_layoutHeight;
    const std::string path = ExportPagePath(m_pictureFolder, m_base, page, m_settings.format);
    int width = fullWidth, height = fullHeight;
    gfx::Image picture;
    for (;;) {
        bool incomplete = false;
        picture = m_pDoc->GetDecodedImage(page - 1, GRect(0, 0, width, height), &incomplete);
        if (!picture.empty() && !incomplete) break;
        // An incomplete picture is dropped before the question, so that a refusal skips the page
        // instead of saving half of it.
        if (!picture.empty()) {
            LogPrintf("bi");
            picture = gfx::Image();
        }
        // A closing book gives no pictures; nobody is asked about it.
        if (Stopping() || !m_sink.AskImageSize(fullWidth, fullHeight, width, height)) break;
    }
    if (picture.empty()) {
        LogPrintf("export: page %d skipped, no picture", page);
        return true;
    }
    const int dpi = m_pDoc->GetDPI(page - 1);
    if (dpi > 0) picture.set_dpi(gfx::Dpi{static_cast<double>(dpi), static_cast<double>(dpi)});
    if (!Save(picture, path)) return false;
    // Size and resolution are those of the picture really saved, which may be smaller than the
    // page if another size was chosen; MakePdf relies on them.
    m_written.push_back(ExportedFile{path, page, picture.width(), picture.height(), dpi});
    return true;
}

// Kind picks the slot in m_covers. MakePdf places slot 0 before the pages and slot 2 after them
// and has no place for kind 1, so that one is not made for a PDF. As with pages, a missing picture
// is a skip and not a failure.
bool CExportJob::ExportCover(int kind) {
    if (m_settings.format == kExportPdf && kind == 1) return true;
    const bool ownCovers = m_pDoc->HasCoverPage();
    // The book's own covers come at the library's size; the stand-ins at the layout size.
    const int fullWidth = ownCovers ? 0 : m_layoutWidth, fullHeight = ownCovers ? 0 : m_layoutHeight;
    const std::string path = ExportCoverPath(m_pictureFolder, m_base, kind, m_settings.format);
    int width = fullWidth, height = fullHeight, dpi = 0;
    gfx::Image picture;
    for (;;) {
        picture = m_pDoc->GetCoverPicture(kind, GRect(0, 0, width, height), &dpi);
        if (!picture.empty()) break;
        if (ownCovers) {
            // Asked at the library's own size, there is no smaller size to ask for.
            LogPrintf("bci");
            break;
        }
        if (Stopping() || !m_sink.AskImageSize(fullWidth, fullHeight, width, height)) break;
    }
    if (picture.empty()) {
        LogPrintf("export: cover %d skipped, no picture", kind);
        return true;
    }
    if (dpi > 0) picture.set_dpi(gfx::Dpi{static_cast<double>(dpi), static_cast<double>(dpi)});
    if (!Save(picture, path)) return false;
    // Page 0 marks a cover, since pages count from 1. MakePdf therefore finds a cover's resolution
    // through coverDpi and not through its page number.
    m_covers[static_cast<size_t>(kind)] = ExportedFile{path, 0, picture.width(), picture.height(), dpi};
    return true;
}

// A picture is grey only if the three low bytes of each pixel are equal; the top byte is ignored.
// 0x00808080 passes, while a single 0x00808081 makes the whole picture a colour one. The first
// such pixel ends the search, so colour pages usually cost little. An empty picture is not grey.
bool CExportJob::IsGrey(const gfx::Image& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        const uint32_t* row = picture.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            const uint32_t p = row[x];
            if (((p >> 16) & 0xFF) != ((p >> 8) & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF)) return false;
        }
    }
    return !picture.empty();
}

// Encodes in memory first, so an encoding failure never touches the disk. A format other than BMP
// and PNG, the PDF's included, is saved as JPEG. On failure m_error is set here, and the callers
// need only pass the false on.
bool CExportJob::Save(const gfx::Image& picture, const std::string& path) {
    LogPrintf("Save %s", path.c_str());
    gfx::EncodeOptions options;
    gfx::ImageFormat format = gfx::ImageFormat::Jpeg;
    if (m_settings.format == kExportBmp) format = gfx::ImageFormat::Bmp;
    else if (m_settings.format == kExportPng) format = gfx::ImageFormat::Png;
    else {
        options.jpeg_quality = std::clamp(m_settings.quality, 0, 100);
        // A grey or bilevel page (most scanned books) takes a third of the room as a grey JPEG,
        // in the folder and in a PDF alike.
        options.jpeg_grey = IsGrey(picture);
    }
    gfx::Result<std::vector<std::uint8_t>> bytes = gfx::encode(picture, format, options);
    int error = 0;
    std::string reason;
    if (!bytes) {
        error = EINVAL;
        reason = bytes.message();
    } else {
        // All or nothing: a full disk or a closed folder leaves no partial file.
        error = platform::WriteFileDurably(
            path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (error != 0) reason = std::strerror(error);
    }
    if (error == 0) return true;
    LogPrintf("cannot save %s: %s", path.c_str(), reason.c_str());
    m_error = LibraryErrorText(error, reason + " (" + path + ")");
    return false;
}

// --- the package ------------------------------------------------------------------------------

namespace {

// The pause between two looks at a media file still being extracted. It also bounds how long a
// cancel may go unnoticed during that wait.
constexpr int kMediaWaitMs = 500;

bool StartsWithNoCase(const std::string& text, const char* head) {
    const size_t n = std::strlen(head);
    return text.size() >= n && ::strncasecmp(text.c_str(), head, n) == 0;
}

}  // namespace

// Differs from Save in that it does not set m_error: the package is still made without this
// picture, so a failure is logged and the caller simply does not add the file to its list.
bool CExportJob::SaveNewJpeg(const gfx::Image& picture, const std::string& path) {
    gfx::EncodeOptions options;
    options.jpeg_quality = std::clamp(m_settings.quality, 0, 100);
    gfx::Result<std::vector<std::uint8_t>> bytes = gfx::encode(picture, gfx::ImageFormat::Jpeg, options);
    if (!bytes) {
        LogPrintf("cannot save %s: %s", path.c_str(), bytes.message().c_str());
        return false;
    }
    const int error = WriteNewExportFile(path, std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (error != 0) {
        LogPrintf("cannot save %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

ExportEnd CExportJob::PackageFailed(const char* log, const std::string& reason) {
    LogPrintf("%s", log);
    m_error = PackageErrorText(reason);
    return ExportEnd::Failed;
}

// Resolves links, drops the items a package does not keep and waits for local files. It returns
// false only when the export should stop; a link or file that fails is merely left unpacked.
// Afterwards packed[i] belongs to media[i]: a ready local file, a web address and a failed file
// give true, false, false.
bool CExportJob::PreparePackageMedia(std::vector<tagMediaObject>& media, std::vector<bool>& packed) {
    // Resolution: only a web address replaces an "urn://" path; the book's own item changes on
    // the UI thread.
    std::unique_ptr<CWebServiceClient> client;
    for (size_t i = 0; i < media.size(); ++i) {
        tagMediaObject& item = media[i];
        if (!StartsWithNoCase(item.name, "urn://")) continue;
        if (Stopping()) return false;
        std::string address;
        bool resolved = false;
        if (m_settings.resolveLink) {
            resolved = m_settings.resolveLink(item.name, address);
        } else {
            // Made at the first link that needs it and shared by the rest, so a book without links
            // starts no client.
            if (!client) {
                client = std::make_unique<CWebServiceClient>();
                client->SetAbortCheck([this] { return Stopping(); });
            }
            resolved = ResolveUrnLink(*client, item.name, address);
        }
        if (resolved && IsWebMediaPath(address)) {
            LogPrintf("package: media %zu resolved", i);
            // The index counts the list before any item is dropped, so this must happen ahead of
            // the filtering below, which shifts the positions.
            m_sink.ApplyMediaPath(i, item.name, address);
            item.name = address;
        } else {
            LogPrintf("package: media %zu stays unresolved; referenced, not packed", i);
        }
    }
    std::vector<tagMediaObject> kept;
    for (tagMediaObject& item : media) {
        if (PackageKeepsMedia(item.name)) kept.push_back(item);
        else LogPrintf("package: media %s left out", item.name.c_str());
    }
    media = std::move(kept);
    packed.assign(media.size(), false);
    if (media.empty()) return true;

    m_sink.SetTitle(PackageText(kStrPackageMedia, "Extracting the multimedia data."));
    const int m = static_cast<int>(media.size());
    for (int i = 0; i < m; ++i) {
        if (Stopping()) return false;
        m_sink.SetProgress(PackageMediaPercent(i, m));
        const tagMediaObject& item = media[static_cast<size_t>(i)];
        if (IsOutsideMediaPath(item.name)) continue;
        // Waited for until the library has the file, or says it will not have it.
        for (;;) {
            if (m_pDoc->IsMediaReady(item)) {
                packed[static_cast<size_t>(i)] = true;
                break;
            }
            if (m_pDoc->IsMediaFailed(item)) {
                LogPrintf("package: media %s was not extracted; referenced, not packed", item.name.c_str());
                break;
            }
            // Without this test the wait would never end for a file that becomes neither ready nor
            // failed.
            if (Stopping()) return false;
            platform::SleepMs(kMediaWaitMs);
        }
    }
    return true;
}

// Gathers everything in a work folder: media first, then the cover, then page by page the text and
// its figures, and at last the ebk and the package around it. The text is written with the media
// paths as PreparePackageMedia left them, so that call must come before the first AddPage. An
// error ends in PackageFailed, which logs it and sets m_error.
ExportEnd CExportJob::MakePackage() {
    LogPrintf("export: package of %zu page(s), covers %d, largest side %d to %s", m_settings.pages.size(),
              m_settings.covers ? 1 : 0, m_settings.largestSide, m_settings.folder.c_str());
    CExportWorkFolder work;
    if (work.Path().empty()) return PackageFailed("package: no work folder", std::strerror(errno ? errno : EIO));
    ExportEnd end = ExportEnd::Done;
    {
        CEbkWriter writer;
        writer.SetDocument(m_pDoc);
        writer.SetCover(m_settings.covers);
        const std::string packageName = m_base + ".vask";
        const std::string workFolder = work.Path() + "/";
        CTempFileList list(work.Path());
        list.SetDestination(m_settings.folder);

        std::vector<tagMediaObject> media;
        // The items are copied, so that resolving a link changes the name here and not in the
        // book's list. The player is cleared in the copies only.
        if (m_settings.media) {
            media = *m_settings.media;
        } else {
            for (const auto& item : m_pDoc->GetMediaList())
                if (item) media.push_back(*item);
        }
        for (tagMediaObject& item : media) item.player = nullptr;
        std::vector<bool> packed;
        if (!PreparePackageMedia(media, packed)) return ExportEnd::Cancelled;
        // Media work fills the progress up to 30 percent when there is any; the cover and page
        // steps are reckoned from this start.
        const int p0 = media.empty() ? 0 : 30;
        // These point into media, so the vector must not grow or be reassigned as long as the
        // writer uses them.
        std::vector<tagMediaObject*> pointers;
        for (tagMediaObject& item : media) pointers.push_back(&item);
        writer.SetMediaList(&pointers);
        writer.SetLargestSide(m_settings.largestSide);

        if (Stopping()) return ExportEnd::Cancelled;
        // The cover is one step, each page another: three pages with covers make 4 items, the
        // cover as step 1 and the pages as steps 2 to 4.
        const int items = static_cast<int>(m_settings.pages.size()) + (m_settings.covers ? 1 : 0);
        int step = 1;
        if (m_settings.covers) {
            m_sink.SetTitle(PackageText(kStrPackageCovers, "Extracting the cover pages."));
            m_sink.SetProgress(PackageStepPercent(p0, 1, items));
            step = 2;
            tagSIZE layout{};
            m_pDoc->GetLayoutPageSize(0, layout);
            const PackageSize target = PackageCoverSize(layout.cx, layout.cy, m_settings.largestSide);
            int dpi = 0;
            gfx::Image cover = m_pDoc->GetCoverPicture(0, GRect(0, 0, target.width, target.height), &dpi);
            if (cover.empty()) {
                LogPrintf("fail get cover");
            } else {
                if (dpi > 0) cover.set_dpi(gfx::Dpi{static_cast<double>(dpi), static_cast<double>(dpi)});
                // A cover of the book's own may come in a size other than the one asked for and is
                // then scaled. If scaling fails, the unscaled cover is still used.
                if (m_pDoc->HasCoverPage() && target.width > 0 && target.height > 0 &&
                    (cover.width() != target.width || cover.height() != target.height)) {
                    gfx::Result<gfx::Image> scaled = gfx::scale(cover, target.width, target.height, gfx::ScaleFilter::Bilinear);
                    if (scaled) {
                        scaled->set_dpi(cover.dpi());
                        cover = std::move(*scaled);
                    } else {
                        LogPrintf("package: cover not scaled: %s", scaled.message().c_str());
                    }
                }
                const std::string path = workFolder + "cover.jpg";
                if (SaveNewJpeg(cover, path)) list.Add(path, 1);
            }
        }

        bool mediaFolder = false;
        for (int n : m_settings.pages) {
            // Leaves the loop without returning; the tests of Stopping further down turn the run
            // into Cancelled before a package is put in place.
            if (Stopping()) break;
            m_sink.SetTitle(res::FormatString(kStrPackagePage, "Extracting page %d.", {n}));
            m_sink.SetProgress(PackageStepPercent(p0, step, items));
            ++step;
            // Remembering the count before AddPage tells which figures are this page's. If 5 were
            // known and the page adds 3, the loop below runs k from 5 to 7 and writes 0005.jpg to
            // 0007.jpg. The result of AddPage is not needed, because a page without text may still
            // have media.
            const size_t first = writer.Figures().size();
            writer.AddPage(n);
            for (size_t i = 0; i < media.size(); ++i) {
                const tagMediaObject& item = media[i];
                if (item.page != n - 1 || !packed[i]) continue;
                // The ebk names the file in lower case; it is read from its own path through a
                // link of that name in the work folder.
                const std::string entry = PackageMediaEntryName(item.name);
                struct stat st {};
                if (::stat(item.name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                    LogPrintf("package: media file %s is missing; referenced, not packed", item.name.c_str());
                    continue;
                }
                if (!mediaFolder) mediaFolder = ::mkdir((workFolder + "media").c_str(), 0700) == 0;
                const std::string link = workFolder + "media/" + entry;
                // A name already linked makes symlink fail, so a file that appears on several
                // pages enters the list once.
                if (::symlink(item.name.c_str(), link.c_str()) != 0) {
                    LogPrintf("package: media %s not added as %s: %s", item.name.c_str(), entry.c_str(), std::strerror(errno));
                    continue;
                }
                list.Add(link, 0);
            }
            const size_t added = writer.Figures().size();
            // Decoding a page is costly and serves only to cut figures, so a page without new ones
            // ends here.
            if (added == first) continue;
            tagSIZE layout{};
            m_pDoc->GetLayoutPageSize(n - 1, layout);
            const double s = PackagePageScale(layout.cx, layout.cy);
            const int pw = static_cast<int>(layout.cx * s), ph = static_cast<int>(layout.cy * s);
            bool incomplete = false;
            gfx::Image page = m_pDoc->GetDecodedImage(n - 1, GRect(0, 0, pw, ph), &incomplete);
            // All figures of the page are passed over, as cuts from half a page would be spoilt.
            // Figures of later pages keep their numbers, since these come from the writer's list
            // and not from the files saved.
            if (page.empty() || incomplete) {
                LogPrintf("makevask : get img err[%d] - rect:%d,%d,%d,%d", n - 1, 0, 0, pw, ph);
                continue;
            }
            const int dpi = m_pDoc->GetDPI(n - 1);
            if (dpi > 0) page.set_dpi(gfx::Dpi{static_cast<double>(dpi), static_cast<double>(dpi)});
            for (size_t k = first; k < added; ++k) {
                const tagTEXT_OBJDATA& figure = writer.Figures()[k];
                const PackageSize size = PackageFigureSize(figure.width, figure.height, s, m_settings.largestSide);
                // The figure's pixels on the decoded page, kept inside it.
                const int x0 = std::clamp(static_cast<int>(figure.x * s), 0, page.width());
                const int y0 = std::clamp(static_cast<int>(figure.y * s), 0, page.height());
                const int x1 = std::clamp(static_cast<int>(figure.x * s) + static_cast<int>(figure.width * s), 0, page.width());
                const int y1 = std::clamp(static_cast<int>(figure.y * s) + static_cast<int>(figure.height * s), 0, page.height());
                if (x1 <= x0 || y1 <= y0 || size.width < 1 || size.height < 1) {
                    LogPrintf("package: figure %zu of page %d lies outside its page", k, n);
                    continue;
                }
                gfx::Result<gfx::Image> cut = page.copy_rect(gfx::Rect{x0, y0, x1 - x0, y1 - y0});
                if (cut && (cut->width() != size.width || cut->height() != size.height))
                    cut = gfx::scale(*cut, size.width, size.height, gfx::ScaleFilter::Bilinear);
                if (!cut) {
                    LogPrintf("package: figure %zu not cut: %s", k, cut.message().c_str());
                    continue;
                }
                cut->set_dpi(page.dpi());
                char name[32];
                // Must match the name AddPage wrote into the text for the same index: four digits,
                // padded with zeros.
                std::snprintf(name, sizeof name, "%04zu.jpg", k);
                const std::string path = workFolder + name;
                const bool saved = SaveNewJpeg(*cut, path);
                if (saved) list.Add(path, 1);
                if (Stopping()) break;
            }
        }

        writer.Finish();
        // BuildBook also fails when the book begins to close, which is a stop and not an error to
        // show.
        if (!writer.BuildBook()) return Stopping() ? ExportEnd::Cancelled : PackageFailed("makeebk err", "");
        m_sink.SetProgress(90);
        m_sink.SetTitle(PackageText(kStrPackageInformation, "Writing the book's information..."));
        // The writer's ebk goes in a folder of its own: the package's re-written one takes the
        // same name.
        const std::string sourceFolder = workFolder + "source";
        ::mkdir(sourceFolder.c_str(), 0700);
        // Named after m_base like the package itself, in a folder that was created just before for
        // this file alone.
        const std::string ebkPath = sourceFolder + "/" + m_base + ".ebk";
        LogPrintf("mbwe");
        if (!writer.WriteEBK(ebkPath)) return PackageFailed("write ebk err", ebkPath + ": " + std::strerror(errno ? errno : EIO));
        if (Stopping()) {
            LogPrintf("cancel click");
            return ExportEnd::Cancelled;
        }
        LogPrintf("mbm");
        m_sink.SetProgress(92);
        // The package waits, whole, under a name of its own beside its place: a package of the
        // same name already there stays as it was until this one takes its place, and through
        // a cancel or a failure (the held one goes with the list).
        if (!list.MakeVask(ebkPath, packageName, true)) {
            end = PackageFailed("make vask err", list.FailureText());
        } else {
            m_sink.SetProgress(97);
            // The last moment at which a cancel still counts: once CommitPackage has put the
            // package in its place the export is complete. The progress reaches 100 only after
            // that.
            if (Stopping()) {
                LogPrintf("cancel click");
                end = ExportEnd::Cancelled;
            } else if (!list.CommitPackage()) {
                end = PackageFailed("make vask err", list.FailureText());
            } else {
                m_sink.SetProgress(100);
            }
        }
    }
    return end;
}
