#pragma once
// Annotation files (".kva"): a book's annotations and reading time as UTF-8 XML, so they can
// leave a book (a web book cannot be written to) and come back into any copy of it.
//
//   <Annotation> Bookmark* Scribble* LightPen* Underline* Memo* TimeInfo </Annotation>
//
// The writer and reader see the document through AnnotationFileDocument, so both run
// without windows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doclib/djvu_probe.h"
#include "doclib/kvr_records.h"
#include "reader/document/annotation_list.h"

// What the annotation file needs of the open document.
class AnnotationFileDocument {
public:
    virtual ~AnnotationFileDocument() = default;
    virtual CAnnotationList& Annotations() = 0;
    virtual int GetTotalPage() const = 0;
    // The page's reference size, the one annotation coordinates are given in.
    virtual bool GetLayoutPageSize(int page, tagSIZE& size) const = 0;
    virtual int GetViewMode() const = 0;
    virtual int GetCurrentPage() const = 0;
    virtual void SwitchMemoWindows(int oldMode, int newMode) = 0;
    // Where new memo notes are made (the page view).
    virtual NoteWindowHost* PageNoteHost() = 0;
    // Reading time: first time, seconds read up to now, the page-time lines.
    virtual int64_t GetFirstReadTime() const = 0;
    virtual int64_t SecondsReadNow() const = 0;
    virtual std::string GetPageTimeXml() const = 0;
    virtual void AddPageTime(int page, int seconds) = 0;
    // Replaces the reading time; the active view goes to `page` when it is a page of the book.
    virtual void SetReadingTime(int64_t firstRead, int64_t secondsRead, int page) = 0;
};

// Results of the writer and the reader.
enum AnnotationFileResult {
    kAnnotationFileOk = 0,
    kAnnotationFileNoDocument = -1,  // writer: no document
    kAnnotationFileNoDocumentRead = -2,
    kAnnotationFileBadPath = -3,     // no file name / the file cannot be opened for reading
    kAnnotationFileEmpty = -4,
    kAnnotationFileBadFile = -5,     // cannot be written / does not parse
    kAnnotationFileCancelled = -6,   // the page-range dialog was left / no reading time in it
    kAnnotationFileTooLarge = -7,    // reader: larger than kMaxAnnotationFileBytes
};

// The largest annotation file the reader takes in.
constexpr size_t kMaxAnnotationFileBytes = 64u << 20;

// The book an annotation file was written for, as a recovery file records it: the book's
// document id and its real path. Readers of the file take it as one more element to skip.
struct AnnotationFileBook {
    std::string documentId;
    std::string realPath;
    bool operator==(const AnnotationFileBook&) const = default;
};

// The book `file` names (the first element of its root, ahead of every annotation, so a file
// cut short still names it); false when it names none or cannot be read.
bool ReadAnnotationFileBook(const std::string& file, AnnotationFileBook& book);

class CAnnotationXmlWriter {
public:
    explicit CAnnotationXmlWriter(AnnotationFileDocument* doc) : m_pDoc(doc) {}
    void SetPath(const std::string& path) { m_strPath = path; }
    // Names the book in the file (a recovery file does; an export does not).
    void SetBook(const AnnotationFileBook& book) { m_book = book; }
    // Asks which pages to export (1-based, given the page count); false when the user leaves.
    std::function<bool(int pageCount, std::vector<int>& pages)> m_choosePages;
    // The XML of the annotations on `pages` (1-based) and the reading time; -1 without a
    // document.
    int BuildXml(const std::vector<int>& pages);
    const std::string& Xml() const { return m_strXml; }
    // Asks for the pages, builds the XML and writes it to the path; 0 or a negative result.
    // The file is replaced only once the new one is whole.
    int ExportToFile();

private:
    AnnotationFileDocument* m_pDoc;
    std::string m_strPath;
    std::string m_strXml;
    std::optional<AnnotationFileBook> m_book;
};

class CAnnotationXmlReader {
public:
    explicit CAnnotationXmlReader(AnnotationFileDocument* doc) : m_pDoc(doc) {}
    void SetPath(const std::string& path) { m_strPath = path; }
    // The most bytes taken in (kMaxAnnotationFileBytes unless set lower, as a fuzzer does).
    void SetSizeLimit(size_t bytes) { m_sizeLimit = std::min(bytes, kMaxAnnotationFileBytes); }
    // Imports `text` (the file at the path when null); the reading time only `withTime`.
    // 0 or a negative result; annotations found already in the document are not added again.
    int Load(const char* text, size_t length, bool withTime);

private:
    AnnotationFileDocument* m_pDoc;
    std::string m_strPath;
    size_t m_sizeLimit = kMaxAnnotationFileBytes;
};

// A text as XML character data: "&", "<" and ">" escaped, characters XML cannot hold (and
// unpaired surrogates) as U+FFFD; UTF-8.
std::string EscapeAnnotationText(const std::u16string& text);
