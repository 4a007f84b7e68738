#pragma once
// CEbkWriter: the reflowable book of a package export, an ebk XML text built page by page from
// the book's text layer (characters, line feeds and figures) and media items, with the book
// information from its metadata, and written in the language's legacy code page.
#include <string>
#include <vector>

#include "doclib/kvr_records.h"

class IViewerDocument;
struct tagMediaObject;

class CEbkWriter {
public:
    CEbkWriter() = default;
    virtual ~CEbkWriter() = default;

    void SetDocument(IViewerDocument* doc) { m_pDoc = doc; }
    void SetCover(bool cover) { m_bCover = cover; }
    // The package's own copy of the media items (not owned) and the largest side of its
    // pictures (0: they keep their size).
    void SetMediaList(const std::vector<tagMediaObject*>* media) { m_pMedia = media; }
    void SetLargestSide(int side) { m_nLargestSide = side; }

    // Appends page n's media elements and text (n counted from 1); false for a page outside the
    // book or one without text.
    bool AddPage(int page);
    // Closes the paragraph opened by the first text.
    void Finish();
    // The whole XML text; false without a book or while it closes.
    bool BuildBook();
    // The text in the legacy code page, its zero and two more zero bytes; false (logged) when
    // the file cannot be written.
    bool WriteEBK(const std::string& path) const;

    const std::string& Text() const { return m_xml; }  // UTF-8
    // The figures met, in order: figure k travels as "%04d.jpg" of k.
    const std::vector<tagTEXT_OBJDATA>& Figures() const { return m_figures; }
    const std::vector<int>& FigurePages() const { return m_figurePages; }

    // XML text of `utf8`: the five special characters as references, and characters XML 1.0
    // cannot hold as U+FFFD.
    static std::string Escape(const std::string& utf8);
    // The legacy code page's bytes of `utf8`; characters it cannot hold as numeric
    // references.
    static std::string ToLegacy(const std::string& utf8);

private:
    std::string MediaText(int bookPage) const;

    IViewerDocument* m_pDoc = nullptr;
    std::string m_xml;
    int m_nLargestSide = 0;
    bool m_bCover = false;
    std::string m_coverName;
    std::vector<std::string> m_pageTexts;
    std::vector<tagTEXT_OBJDATA> m_figures;
    std::vector<int> m_figurePages;
    const std::vector<tagMediaObject*>* m_pMedia = nullptr;
    int m_nFigureCount = 0;
    bool m_bParagraphPending = true;
};
