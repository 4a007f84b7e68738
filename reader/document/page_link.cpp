/*
 * Turns the book's link and anchor records into objects grouped by page. Anchors are built first,
 * because each link then looks for the anchor whose name equals its target and keeps a plain
 * pointer to it. The anchor table must therefore outlive the link table built with it.
 */
#include "reader/document/page_link.h"

#include <algorithm>

#include "doclib/kvr_records.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"

// Bytes 10 20 30 FF (hex) give 0xFF302010. Each byte is widened to 32 bits before the shift, so
// the top one cannot run into a sign bit.
uint32_t LinkColour(const uint8_t bytes[4]) {
    return uint32_t{bytes[3]} << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[1]} << 8 | bytes[0];
}

bool IsExternalTarget(const std::string& target) {
    std::string lower = target;
    // tolower is undefined for negative values, hence the unsigned char for bytes of non-ASCII
    // text.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* scheme : {"http://", "https://", "ftp://", "mailto:", "telnet://", "file://"})
        if (lower.find(scheme) != std::string::npos) return true;
    return false;
}

void BuildLinkTables(const std::vector<tagLinkInfo>& links, const std::vector<tagAnchorInfo>& anchors,
                     int pageCount, PageLinkMap& linkMap, PageAnchorMap& anchorMap) {
    linkMap.clear();
    anchorMap.clear();
    // The pointers stay good while the vectors grow, since each anchor is its own heap object and
    // just its unique_ptr moves.
    std::vector<const CPageAnchor*> all;  // every anchor in table order
    for (const tagAnchorInfo& record : anchors) {
        if (record.page < 0 || record.page >= pageCount) {
            LogPrintf("anchor on page %d left out (%d pages)", record.page, pageCount);
            continue;
        }
        auto anchor = std::make_unique<CPageAnchor>();
        anchor->m_nPage = record.page;
        anchor->m_nX = record.x;
        anchor->m_nY = record.y;
        anchor->m_strName = platform::Utf16ToUtf8(record.name);
        all.push_back(anchor.get());
        anchorMap[record.page].push_back(std::move(anchor));
    }
    for (const tagLinkInfo& record : links) {
        if (record.page < 0 || record.page >= pageCount) {
            LogPrintf("link on page %d left out (%d pages)", record.page, pageCount);
            continue;
        }
        auto link = std::make_unique<CPageLink>();
        link->m_nPage = record.page;
        link->m_nX = record.x;
        link->m_nY = record.y;
        link->m_nWidth = record.width;
        link->m_nHeight = record.height;
        link->m_strName = platform::Utf16ToUtf8(record.name);
        link->m_strTarget = platform::Utf16ToUtf8(record.target);
        link->m_colour = LinkColour(record.colour);
        link->m_bExternal = IsExternalTarget(link->m_strTarget);
        // The first match in table order wins, whatever its page. With the same name on page 7 and
        // then on page 2, the link gets page 7, while FindAnchorPage returns 2.
        for (const CPageAnchor* anchor : all)
            if (anchor->m_strName == link->m_strTarget) {
                link->m_pAnchor = anchor;
                break;
            }
        linkMap[record.page].push_back(std::move(link));
    }
}

int FindAnchorPage(const PageAnchorMap& anchors, const std::string& name) {
    for (const auto& [page, list] : anchors)
        for (const auto& anchor : list)
            if (anchor->m_strName == name) return page;
    return -999;
}
