#pragma once
// What the PDF export needs beside the picture export: the book's Dublin Core metadata as the
// PDF writer takes them, and a private folder for the pictures the PDF is made of.
#include <string>
#include <utility>
#include <vector>

// The Dublin Core elements of a metadata XML text (UTF-8) as (writer index 0..14, text): every
// element in document order whose name is one of the fifteen (exact case; "dc:rights" and the
// older "dc:right" both index 14) and whose text is not empty; a later element replaces an
// earlier one of the same index. No DTD or entity is read. Empty when the text does not parse.
std::vector<std::pair<int, std::string>> DublinCoreForPdf(const std::string& xml);

// A folder of its own for one export's intermediate files (mode 0700 under the process's
// private work folder, else the user's runtime folder), removed with its contents when the
// object goes.
class CExportWorkFolder {
public:
    CExportWorkFolder();
    ~CExportWorkFolder();
    CExportWorkFolder(const CExportWorkFolder&) = delete;
    CExportWorkFolder& operator=(const CExportWorkFolder&) = delete;
    // Empty when no folder could be made.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
