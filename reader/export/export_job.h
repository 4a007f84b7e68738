#pragma once
// CExportJob: the export worker's work for the picture formats. Each chosen page, then the
// covers, is decoded through the document at the book's layout size and written as a JPEG,
// BMP or PNG file carrying the page's DPI. The job runs on the export dialog's worker thread;
// it reaches the dialog only through its sink, and stops after the current item when the
// cancel flag is set or the book starts closing.
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "reader/document/viewer_document.h"
#include "reader/export/export_rules.h"

class IViewerDocument;

// What the job tells or asks its dialog. Called on the worker thread.
class IExportSink {
public:
    virtual ~IExportSink() = default;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetProgress(int percent) = 0;
    // A smaller size for a picture that could not be had at fullWidth x fullHeight; false
    // when the user gives up on it. The worker waits for the answer.
    virtual bool AskImageSize(int fullWidth, int fullHeight, int& width, int& height) = 0;
    // A media item of the book (index `index` of its list, whose path was `was`) resolved to
    // the web address `now`: the book's own item is changed on the UI thread, never here.
    virtual void ApplyMediaPath(size_t /*index*/, const std::string& /*was*/, const std::string& /*now*/) {}
};

// Resolves an "urn://" media path to a web address; false when it stays unresolved.
using MediaLinkResolver = std::function<bool(const std::string& link, std::string& address)>;

struct ExportSettings {
    std::string folder = ".";
    std::vector<int> pages;  // counted from 1
    int format = kExportJpeg;
    int quality = 75;
    bool covers = false;
    int largestSide = 0;  // the package's, 0: pictures keep their size
    // The package's copy of the book's media items, taken on the UI thread; without one the
    // job copies the book's list itself.
    std::optional<std::vector<tagMediaObject>> media;
    // How the package resolves "urn://" media; empty: the web service of the reader's settings.
    MediaLinkResolver resolveLink;
};

// A file the job wrote, with what a later step needs of it.
struct ExportedFile {
    std::string path;  // empty: not written
    int page = 0;      // counted from 1; 0 for a cover
    int width = 0, height = 0;
    int dpi = 0;
};

enum class ExportEnd { Done, Cancelled, Failed };

class CExportJob {
public:
    // `doc` may be null (nothing is written). `cancel` is the dialog's flag; both outlive Run.
    CExportJob(IViewerDocument* doc, ExportSettings settings, IExportSink& sink, const std::atomic<bool>& cancel);

    // The whole export; Failed after a file could not be written (see ErrorText).
    ExportEnd Run();

    const std::vector<ExportedFile>& WrittenFiles() const { return m_written; }
    // Kind 0 front, 1 side, 2 back.
    const ExportedFile& Cover(int kind) const { return m_covers[static_cast<size_t>(kind)]; }
    // The warning shown for a failed write: string 61452 with the errno and its text, naming
    // the file.
    const std::string& ErrorText() const { return m_error; }
    const std::string& BaseName() const { return m_base; }
    ExportCounts Counts() const { return m_counts; }
    // "<folder>/<base>.pdf" once a PDF export has begun making it.
    const std::string& PdfPath() const { return m_pdfPath; }

private:
    bool Stopping() const;
    void Announce(int count);
    bool ExportPage(int page);
    bool ExportCover(int kind);
    // Writes the picture all or nothing; false (the error kept) when it could not be.
    // Whether every pixel of the picture is a grey (red, green and blue alike).
    static bool IsGrey(const gfx::Image& picture);
    bool Save(const gfx::Image& picture, const std::string& path);
    // The written pictures into one PDF in the destination folder.
    ExportEnd MakePdf();
    static void PdfProgress(void* user, int pageIndex);
    // The package: the ebk, the cover, the figures and the local media in one file.
    ExportEnd MakePackage();
    ExportEnd PackageFailed(const char* log, const std::string& reason);
    // Resolves, filters and waits for the package's media; false when cancelled.
    bool PreparePackageMedia(std::vector<tagMediaObject>& media, std::vector<bool>& packed);
    // A picture as a JPEG at the options' quality in a new file; false (logged) when not written.
    bool SaveNewJpeg(const gfx::Image& picture, const std::string& path);

    IViewerDocument* m_pDoc;
    ExportSettings m_settings;
    IExportSink& m_sink;
    const std::atomic<bool>& m_cancel;
    std::string m_base;
    std::string m_pictureFolder;  // the destination, or for a PDF the export's private folder
    std::string m_pdfPath;
    int m_layoutWidth = 0, m_layoutHeight = 0;
    ExportCounts m_counts;
    std::vector<ExportedFile> m_written;
    std::array<ExportedFile, 3> m_covers;
    std::string m_error;
};
