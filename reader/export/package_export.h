#pragma once
// The package export's pieces without windows: the file list that becomes one package (its
// ebk re-read and re-written as well-formed XML, then everything packed in memory and written
// at once), and the package's arithmetic: which media items travel, the cover and figure
// sizes, the progress values and the text of an XML parse error.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/durable_file.h"

// The pictures, media and ebk of one package, in pack order, and the temporaries among them
// (deleted when the list goes; a file that cannot be deleted is skipped).
class CTempFileList {
public:
    // `folder` is where the list writes its own files (the re-written ebk): the export's private
    // work folder. The package itself goes to the destination folder (SetDestination).
    explicit CTempFileList(std::string folder);
    virtual ~CTempFileList();
    CTempFileList(const CTempFileList&) = delete;
    CTempFileList& operator=(const CTempFileList&) = delete;

    void SetDestination(std::string folder);
    // False for an empty path; otherwise the path is packed, and deleted with the list when
    // `temporary` is non-zero.
    bool Add(const std::string& path, int temporary);

    // Re-writes the ebk at `ebkPath` (legacy code page) as "<folder><package name up to its
    // last dot>.ebk" and packs every listed file into "<destination>/<packageName>" (see
    // PublishPackage for `hold`).
    bool MakeVask(const std::string& ebkPath, const std::string& packageName, bool hold = false);
    // Parses the ebk text (UTF-8) and writes its serialisation in the legacy code page: the
    // text, its zero and two more zero bytes. False (logged) when it does not parse.
    bool LoadXML(const std::string& xmlText);
    // Packs every listed file into `path` through a memory file of twice their total (never
    // less than the pack needs). The package is written under a temporary name beside `path`
    // and moved onto it only when whole, so a file already there stays as it was until then.
    // With `hold` it waits, whole, under the temporary name until CommitPackage; a list that
    // goes without that leaves `path` as it was. False (logged, nothing new at `path`) when a
    // file is 4 GiB or more, the pack passes what a memory file holds, or it cannot be written.
    bool PublishPackage(const std::string& path, bool hold = false);
    // Moves a held package onto its name. False (logged, with the reason in FailureText) when
    // there is none or it cannot be moved; the name then keeps what it had.
    bool CommitPackage();

    const std::vector<std::string>& PackList() const { return m_packList; }
    const std::vector<std::string>& TemporaryFiles() const { return m_temporaries; }
    // The reason of the last failure, for the message (empty when only the log has it).
    const std::string& FailureText() const { return m_failure; }

private:
    std::vector<std::string> m_packList;
    std::vector<std::string> m_temporaries;
    std::string m_folder;  // with a trailing slash
    std::string m_destination;
    std::string m_packageName;
    std::string m_failure;
    std::unique_ptr<platform::DurableFile> m_held;  // a whole package waiting for CommitPackage
};

// "http://" or "https://" at the start, in any case.
bool IsWebMediaPath(const std::string& path);
// A media item that names an outside address (a scheme before "://", or "mms:", "urn:"), which
// is referenced but never packed nor waited for.
bool IsOutsideMediaPath(const std::string& path);
// Whether a media item travels with the package: items whose path ends (before any query or
// fragment) in ".mov", ".exe" or ".x", in any case, stay behind.
bool PackageKeepsMedia(const std::string& path);
// The name a local media file travels under: its file name, lower-cased.
std::string PackageMediaEntryName(const std::string& path);

struct PackageSize {
    int width = 0;
    int height = 0;
};
// The cover picture's size for a largest side N (0: the page's own size).
PackageSize PackageCoverSize(int width, int height, int largestSide);
// The factor a page of width x height is decoded at for its figures: 1, or 2560 over its
// longer side when that is longer.
double PackagePageScale(int width, int height);
// A figure of w x h page pixels on a page decoded at `scale`: its JPEG's size for a largest
// side N, each side at least 1 when the figure's is not 0.
PackageSize PackageFigureSize(int width, int height, double scale, int largestSide);
// The bar while the media are waited for (item i of m) and while the cover and pages are
// made (step of items, from P0 to 80).
int PackageMediaPercent(int item, int items);
int PackageStepPercent(int p0, int step, int items);

// "<reason> (filepos:<offset>, line:<line>, linepos:<column>)", line and column counted from 1
// at `offset` of `text`.
std::string XmlParseErrorText(const std::string& reason, std::int64_t offset, const std::string& text);

// Writes all of `bytes` into a new file, never over an existing one nor through a link (mode
// 0600); 0, or the errno (no file left).
int WriteNewExportFile(const std::string& path, const std::string& bytes);

// The message of a package that could not be made, with the reason when there is one.
std::string PackageErrorText(const std::string& reason);
