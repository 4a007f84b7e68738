#pragma once
// What the document information sheet shows, decided without windows: the texts of its
// General page from what the book and its file tell, the Dublin Core fields and the metadata
// tree of the book's metadata XML, and the size text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class IViewerDocument;

// Control ids of the General page, in the order they stand on it.
constexpr int IDC_INFO_NAME = 1057;
constexpr int IDC_INFO_TITLE = 1054;
constexpr int IDC_INFO_CREATOR = 1055;
constexpr int IDC_INFO_SUBJECT = 1044;
constexpr int IDC_INFO_IDENTIFIER = 1056;
constexpr int IDC_INFO_FOLDER = 1058;
constexpr int IDC_INFO_SIZE = 1059;
constexpr int IDC_INFO_PAGES = 1060;
constexpr int IDC_INFO_CREATED = 1061;
constexpr int IDC_INFO_MODIFIED = 1062;
constexpr int IDC_INFO_VERSION = 1064;
constexpr int IDC_INFO_PAGE_SIZE = 1065;
constexpr std::array<int, 12> kGeneralInfoControls = {
    IDC_INFO_NAME,   IDC_INFO_TITLE,   IDC_INFO_CREATOR, IDC_INFO_SUBJECT, IDC_INFO_IDENTIFIER, IDC_INFO_FOLDER,
    IDC_INFO_SIZE,   IDC_INFO_PAGES,   IDC_INFO_CREATED, IDC_INFO_MODIFIED, IDC_INFO_VERSION,   IDC_INFO_PAGE_SIZE};
constexpr int IDS_INFO_WEB_FOLDER = 61637;

// "500 Byte", "1.43MB": bytes below 1024, kilobytes below 1,024,000 bytes, megabytes from
// there, with two decimals below 10, one below 100 and none above.
std::string SizeText(long long bytes);
// 1234567 as "1,234,567".
std::string GroupDigits(long long n);
// The size line: "1.43MB (1,500,000 bytes)".
std::string SizeLine(long long bytes);

// The four Dublin Core texts of the metadata; empty when the XML does not parse, has no
// "dc-metadata" element, or lacks the element. A later element of a name wins; an element's
// text is all the text under it.
struct DublinCore {
    std::string title, creator, subject, identifier;
};
DublinCore ReadDublinCore(const std::string& xml);

// The metadata as a tree: every element below the document's top element, parents before
// their children and siblings in their order. An element holding text of its own shows all
// the text under it. Nothing when the XML does not parse.
struct MetaItem {
    int parent = -1;  // index of the parent item; -1 at the top
    std::string name;
    std::string text;
};
std::vector<MetaItem> BuildMetaTree(const std::string& xml);

// What the sheet asks of the open book.
struct DocFacts {
    bool present = false;
    std::string path;
    bool web = false;
    long long webSize = 0;  // the container's size on the server
    int pages = 0;
    std::array<int, 4> version {};
    int layoutWidth = 0, layoutHeight = 0;
    std::string metadata;  // UTF-8
};
DocFacts FactsOf(const IViewerDocument* doc, bool web, long long webSize);

// A local file's size and times (seconds since the epoch); what cannot be read is absent.
// The creation time is known only where the file system records one.
struct FileFacts {
    std::optional<long long> size;
    std::optional<int64_t> created, modified;
};
FileFacts ReadFileFacts(const std::string& path);

// The General page's texts, by control (kGeneralInfoControls order); "unknown" for what is
// not known. The two times stay "unknown" here: they are written in the user's own date
// format by the page, from `created` and `modified`.
struct GeneralTexts {
    std::array<std::string, kGeneralInfoControls.size()> texts;
    std::optional<int64_t> created, modified;
    const std::string& Of(int control) const;
};
// `webFolder`: what a web book shows as its folder.
GeneralTexts MakeGeneralTexts(const DocFacts& facts, const FileFacts& file, const std::string& webFolder);
