#include "reader/export/export_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "gfx/codec.h"
#include "pdfwriter/pdf_converter.h"
#include "platform/durable_file.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/document/viewer_document.h"
#include "reader/export/pdf_export.h"
#include "reader/records/document_files.h"
#include "res/resource_library.h"

namespace {

bool IsWebAddress(const std::string& path) {
    return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

std::string Formatted(int id, int a, const std::string& b) {
    char text[1200];
    std::snprintf(text, sizeof text, res::LoadString(id).c_str(), a, b.c_str());
    return text;
}

}  // namespace

CExportJob::CExportJob(IViewerDocument* doc, ExportSettings settings, IExportSink& sink, const std::atomic<bool>& cancel)
    : m_pDoc(doc), m_settings(std::move(settings)), m_sink(sink), m_cancel(cancel) {
    if (m_pDoc) {
        const bool web = IsWebAddress(m_pDoc->GetFilePath());
        m_base = ExportBaseName(web ? m_pDoc->GetFilePath() : m_pDoc->GetFileBaseName(), web, m_pDoc->GetDocTitle());
    }
}

bool CExportJob::Stopping() const { return m_cancel.load() || (m_pDoc && m_pDoc->IsClosing()); }

void CExportJob::Announce(int count) {
    char title[300];
    std::snprintf(title, sizeof title, res::LoadString(61571).c_str(), count, m_counts.items);
    m_sink.SetTitle(title);
    m_sink.SetProgress(ExportPercent(count, m_counts.steps));
}

ExportEnd CExportJob::Run() {
    if (m_cancel.load()) return ExportEnd::Cancelled;
    if (m_settings.format < kExportJpeg || m_settings.format > kExportPdf) {
        // The package kind is not offered yet; nothing is written for it.
        LogPrintf("export: kind %d is not available", m_settings.format);
        return ExportEnd::Cancelled;
    }
    if (!m_pDoc) return ExportEnd::Done;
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
            m_error = Formatted(61452, errno ? errno : EIO, std::string(std::strerror(errno ? errno : EIO)) + " (work folder)");
            return ExportEnd::Failed;
        }
        m_pictureFolder = work->Path();
    }

    ExportEnd end = ExportEnd::Done;
    int count = 0;
    for (int page : m_settings.pages) {
        Announce(++count);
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
        work.reset();
        LogPrintf("TDE");
    }
    return end;
}

void CExportJob::PdfProgress(void* user, int pageIndex) {
    auto* job = static_cast<CExportJob*>(user);
    char title[300];
    std::snprintf(title, sizeof title, res::LoadString(61615).c_str(), pageIndex + 1, job->m_counts.items);
    job->m_sink.SetTitle(title);
    job->m_sink.SetProgress(ExportPercent(pageIndex + job->m_counts.items + 1, job->m_counts.steps));
}

ExportEnd CExportJob::MakePdf() {
    m_pdfPath = m_settings.folder + "/" + m_base + ".pdf";
    if (!PDFInitializeA(m_pdfPath.c_str(), 5, 0)) {
        const std::string why = PDFGetLastError();
        LogPrintf("pdf: %s cannot be made: %s", m_pdfPath.c_str(), why.c_str());
        m_error = Formatted(61452, EIO, why + " (" + m_pdfPath + ")");
        PDFClose();
        return ExportEnd::Failed;
    }
    PDFSetCallBack(&CExportJob::PdfProgress, this);
    int pages = 0;
    const auto add = [&](const ExportedFile& file, int dpi) {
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
    for (const ExportedFile& file : m_written) add(file, m_pDoc->GetDPI(file.page - 1));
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
    const std::string why = PDFGetLastError();
    PDFClose();
    if (Stopping()) {
        // Finished before the cancel was seen: the file goes all the same.
        std::remove(m_pdfPath.c_str());
        return ExportEnd::Cancelled;
    }
    if (!made) {
        LogPrintf("pdf: %s not made: %s", m_pdfPath.c_str(), why.c_str());
        m_error = Formatted(61452, EIO, why + " (" + m_pdfPath + ")");
        return ExportEnd::Failed;
    }
    return ExportEnd::Done;
}

bool CExportJob::ExportPage(int page) {
    const int fullWidth = m_layoutWidth, fullHeight = m_layoutHeight;
    const std::string path = ExportPagePath(m_pictureFolder, m_base, page, m_settings.format);
    int width = fullWidth, height = fullHeight;
    gfx::Image picture;
    for (;;) {
        bool incomplete = false;
        picture = m_pDoc->GetDecodedImage(page - 1, GRect(0, 0, width, height), &incomplete);
        if (!picture.empty() && !incomplete) break;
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
    m_written.push_back(ExportedFile{path, page, picture.width(), picture.height(), dpi});
    return true;
}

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
    m_covers[static_cast<size_t>(kind)] = ExportedFile{path, 0, picture.width(), picture.height(), dpi};
    return true;
}

bool CExportJob::Save(const gfx::Image& picture, const std::string& path) {
    LogPrintf("Save %s", path.c_str());
    gfx::EncodeOptions options;
    gfx::ImageFormat format = gfx::ImageFormat::Jpeg;
    if (m_settings.format == kExportBmp) format = gfx::ImageFormat::Bmp;
    else if (m_settings.format == kExportPng) format = gfx::ImageFormat::Png;
    else options.jpeg_quality = std::clamp(m_settings.quality, 0, 100);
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
    m_error = Formatted(61452, error, reason + " (" + path + ")");
    return false;
}
