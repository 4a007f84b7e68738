#pragma once
// Links and anchors of a book's link area: links are rectangles on pages that lead to an
// anchor of the same book or to an outside address; anchors are named page positions.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CPageAnchor {
public:
    virtual ~CPageAnchor() = default;
    int m_nPage = 0;
    int m_nX = 0, m_nY = 0;  // page units at zoom 1
    std::string m_strName;
};

class CPageLink {
public:
    virtual ~CPageLink() = default;
    int m_nPage = 0;
    int m_nX = 0, m_nY = 0, m_nWidth = 0, m_nHeight = 0;  // page units at zoom 1
    // Where the page view last drew the link (client coordinates); 0 until then.
    int m_nScreenX = 0, m_nScreenY = 0, m_nScreenWidth = 0, m_nScreenHeight = 0;
    std::string m_strName;
    std::string m_strTarget;
    uint32_t m_colour = 0xFF000000;  // 0xAARRGGBB
    const CPageAnchor* m_pAnchor = nullptr;  // not owned
    bool m_bExternal = false;
};

// Records by page, in the order of the book's tables.
using PageAnchorMap = std::map<int, std::vector<std::unique_ptr<CPageAnchor>>>;
using PageLinkMap = std::map<int, std::vector<std::unique_ptr<CPageLink>>>;

struct tagLinkInfo;
struct tagAnchorInfo;

// Builds both tables from the book's records; records of pages outside 0 .. pageCount - 1
// are left out and logged.
void BuildLinkTables(const std::vector<tagLinkInfo>& links, const std::vector<tagAnchorInfo>& anchors,
                     int pageCount, PageLinkMap& linkMap, PageAnchorMap& anchorMap);
// The stored colour bytes (blue, green, red, fourth) as 0xAARRGGBB.
uint32_t LinkColour(const uint8_t bytes[4]);
// True when the target, in small letters, names an outside scheme anywhere.
bool IsExternalTarget(const std::string& target);
// Page of the first anchor named `name` by ascending page, table order within a page; -999.
int FindAnchorPage(const PageAnchorMap& anchors, const std::string& name);
