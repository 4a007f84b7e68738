// Links on the pages (drawn, hit, followed) and the view's placement, text-fit and
// first-page-ready commands.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "reader/common/reader_log.h"
#include "reader/document/view_rules.h"
#include "reader/pageview/page_view_core.h"

using namespace pageview;

namespace {

constexpr int kStringNoOpener = 61552;
constexpr int kStringEmptyLink = 61696;
constexpr long kMsgWarning = 0x30;
constexpr size_t kMaxMessage = 511;

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && ::strncasecmp(s.c_str(), prefix, n) == 0;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The length test comes first because the pointer arithmetic after it would otherwise start
    // before the string when the suffix is longer than the string.
    return s.size() >= n && ::strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

// Page units times the zoom, kept inside what a client coordinate can be.
int Scale(double v, float zoom) {
    // Converting a double that is out of int range is undefined, so NaN and infinity become 0 and
    // the rest is clamped first. The limit of 1e8 also leaves room to add a page origin to the
    // result without overflow. The cast drops the fraction: 33 at zoom 1.5 gives 49.5, hence 49.
    const double scaled = v * zoom;
    if (!std::isfinite(scaled)) return 0;
    return static_cast<int>(std::clamp(scaled, -1e8, 1e8));
}

}  // namespace

// The document keys its links and anchors by book order, while the view counts pages as it shows
// them. DrawLinks converts with this method before its lookup, and OpenLinkAt converts anchors
// back with ViewPageOfRecord.
int CPageViewCore::RecordPage(int page) const {
    return view_rules::ToBookOrder(page, m_nTotalPage, m_nViewMode, LeftToRight(VIEWMODE_SPREAD));
}

int CPageViewCore::ViewPageOfRecord(int record) const {
    return view_rules::FromBookOrder(record, m_nTotalPage, m_nViewMode, LeftToRight(VIEWMODE_SPREAD));
}

CPageViewCore::LinkTarget CPageViewCore::ClassifyLinkTarget(const std::string& target) {
    if (target.empty()) return LinkTarget::Empty;
    // A target with control characters or blanks is no address anyone meant.
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7F || c == ' ') return LinkTarget::Refused;
    // Tested before the schemes, so a web address that ends in .kvr is classed as a Document and
    // not as a Desktop target.
    if (EndsWithNoCase(target, ".kvr")) return LinkTarget::Document;
    // Something must follow the scheme: a bare "mailto:" falls through to Refused.
    for (const char* scheme : {"http://", "https://", "mailto:"})
        if (StartsWithNoCase(target, scheme) && target.size() > std::strlen(scheme)) return LinkTarget::Desktop;
    return LinkTarget::Refused;
}

void CPageViewCore::DrawLinks(gfx::Surface& g, int page, const ViewRect& r) {
    // A rectangle of four zeros counts as a page with no place on screen.
    if (!m_pDocument || (r.x == 0 && r.y == 0 && r.width == 0 && r.height == 0)) return;
    const PageLinkMap& links = m_pDocument->GetLinks();
    auto found = links.find(RecordPage(page));
    if (found == links.end()) return;
    // Links are stored in the slot's units: drawn (and later hit) where the page shows them.
    const PageFit fit = FitOf(page, r);
    for (const auto& link : found->second) {
        if (!link || link->m_nWidth <= 0 || link->m_nHeight <= 0) continue;
        const ViewRect screen = fit.ShownRect(ViewRect{r.x + Scale(link->m_nX, m_fZoom), r.y + Scale(link->m_nY, m_fZoom),
                                                       Scale(link->m_nWidth, m_fZoom), Scale(link->m_nHeight, m_fZoom)});
        // A small link can shrink to nothing: width 1 at zoom 0.5 scales to 0. Such a link is
        // neither filled nor recorded for hits.
        if (screen.width <= 0 || screen.height <= 0) continue;
        // A colour whose top byte is 0 paints nothing, yet the area is still recorded below, so
        // the link stays clickable.
        if (link->m_colour >> 24) g.fill_rect(screen.x, screen.y, screen.width, screen.height, link->m_colour);
        // Areas are only appended here, and each holds a plain pointer to a link the document
        // owns, so the list must not outlive that document's links.
        m_vecLinkAreas.push_back(VisibleLink{link.get(), screen});
    }
}

// Where areas overlap, the one recorded first wins. Right and bottom edges are exclusive: x 10
// with width 5 is hit from 10 to 14.
const CPageLink* CPageViewCore::HitTestLink(int x, int y) const {
    if (!m_pDocument) return nullptr;
    for (const VisibleLink& v : m_vecLinkAreas) {
        const ViewRect& s = v.screen;
        if (x >= s.x && y >= s.y && x < s.x + s.width && y < s.y + s.height) return v.link;
    }
    return nullptr;
}

// Returns false only when no link lies under the point; a link that leads nowhere still returns
// true.
bool CPageViewCore::OpenLinkAt(int x, int y) {
    const CPageLink* link = HitTestLink(x, y);
    if (!link) return false;
    // Copies: following the link lays the pages out anew.
    const std::string target = link->m_strTarget;
    const CPageAnchor* anchor = link->m_pAnchor;
    if (!link->m_bExternal && anchor && anchor->m_nPage != -1) {
        // The anchor's numbers are read out before GotoPage, for the same reason as the target's
        // copy.
        const int anchorRecord = anchor->m_nPage, ax = anchor->m_nX, ay = anchor->m_nY;
        if (anchorRecord < 0 || anchorRecord >= m_nTotalPage) {
            LogPrintf("link to an anchor of page %d outside the book", anchorRecord);
            return true;
        }
        const int page = ViewPageOfRecord(anchorRecord);
        GotoPage(page, true);
        auto rc = m_mapPageRect.find(page);
        if (rc == m_mapPageRect.end()) return true;
        const PageFit fit = FitOf(page, rc->second);
        const int px = fit.ShownX(rc->second.x + Scale(ax, m_fZoom)), py = fit.ShownY(rc->second.y + Scale(ay, m_fZoom));
        const ViewRect view = GetViewRect(true);
        // The part of the page inside the view is the overlap of both rectangles. If the anchor
        // already lies in it, nothing scrolls.
        const int l = std::max(view.x, rc->second.x), t = std::max(view.y, rc->second.y);
        const int rr = std::min(view.x + view.width, rc->second.x + rc->second.width);
        const int b = std::min(view.y + view.height, rc->second.y + rc->second.height);
        if (px >= l && px < rr && py >= t && py < b) return true;
        if (m_bVScrollVisible) {
            const int old = m_wndVScrollBar.nPos;
            // Aims to bring the anchor to the middle of the view: from position 100, with py 900
            // and height 600, it asks for 700. The scroll offset then changes by old minus the
            // position SetPos returns, here -600 if 700 is returned.
            const int now = m_wndVScrollBar.SetPos(old + py - view.height / 2);
            if (m_nViewMode != VIEWMODE_VSCROLL) m_nScrollY += old - now;
        }
        if (m_bHScrollVisible) {
            const int old = m_wndHScrollBar.nPos;
            const int now = m_wndHScrollBar.SetPos(old + px - view.width / 2);
            if (m_nViewMode != VIEWMODE_HSCROLL) m_nScrollX += old - now;
        }
        LayoutPages(false);
        BarsChanged();
        Invalidate();
        return true;
    }
    // Addresses the web service resolves are followed once it has answered.
    if (StartsWithNoCase(target, "urn://")) {
        if (!m_inputActions.resolveLink) {
            OnLinkResolved(false, {});
            return true;
        }
        if (m_bResolvingLink) return true;
        // Set before the call, because a resolver that answers at once clears it in
        // OnLinkResolved; set afterwards, it would stay true and block later urn links.
        m_bResolvingLink = true;
        m_inputActions.resolveLink(target, [this](bool resolved, const std::string& address) {
            OnLinkResolved(resolved, address);
        });
        return true;
    }
    FollowExternalTarget(target);
    return true;
}

void CPageViewCore::OnLinkResolved(bool resolved, const std::string& address) {
    m_bResolvingLink = false;
    if (!resolved) {
        LogPrintf("link: an urn target could not be resolved");
        if (m_pFrame) m_pFrame->ShowMessage(kStringNoOpener, 0, kMsgWarning);
        return;
    }
    // The answer goes through the same classification as a direct target, so an address of a kind
    // not accepted there is refused.
    FollowExternalTarget(address);
}

void CPageViewCore::FollowExternalTarget(const std::string& target) {
    switch (ClassifyLinkTarget(target)) {
    case LinkTarget::Empty:
        if (m_pFrame) m_pFrame->ShowMessage(kStringEmptyLink, 0, kMsgInformation);
        return;
    case LinkTarget::Document:
        if (m_inputActions.openDocument) m_inputActions.openDocument(target);
        return;
    case LinkTarget::Desktop: {
        // Cleared so that an error left by an earlier call is not shown as the cause; if it is
        // still 0 after a failure, the general text is used.
        errno = 0;
        const bool started = m_inputActions.openWithDesktop && m_inputActions.openWithDesktop(target);
        if (!started) {
            const int error = errno;
            std::string text = std::string(error ? std::strerror(error) : "The address could not be opened.") +
                               "\nLink : " + target;
            if (text.size() > kMaxMessage) text.resize(kMaxMessage);
            if (m_inputActions.showWarning) m_inputActions.showWarning(text);
        }
        return;
    }
    case LinkTarget::Refused:
        LogPrintf("link: target refused");
        if (m_pFrame) m_pFrame->ShowMessage(kStringNoOpener, 0, kMsgWarning);
        return;
    }
}

void CPageViewCore::SetPagePlacement(int fit, int align) {
    // Each value is checked by itself, and one outside 0 to 2 keeps the current setting: (-1, 2)
    // changes only the alignment.
    if (fit >= 0 && fit <= 2) m_nFitPlacement = fit;
    if (align >= 0 && align <= 2) m_nAlignPlacement = align;
    RecalcScrollLayout();
    LayoutPages(false);
    BarsChanged();
    Invalidate();
}

void CPageViewCore::SetTextFit(bool on) {
    if (m_bTextFit == on) return;
    m_bTextFit = on;
    SetZoomChoice(m_nZoomChoice);
}

bool CPageViewCore::OnFirstPageReady() {
    // The flag is set only once a text layer exists, so until then later calls try again, and
    // after that the commands and the search are not started twice. The zoom choice is applied on
    // every call.
    if (!m_bFirstPageReady && m_pDocument && m_pDocument->HasTextLayer()) {
        if (m_inputActions.enableReflowCommands) m_inputActions.enableReflowCommands(m_pDocument->IsReflowViewEnable());
        m_bFirstPageReady = true;
        if (m_inputActions.searchText && !m_pDocument->GetSearchWord().empty())
            m_inputActions.searchText(m_pDocument->GetSearchWord());
    }
    return SetZoomChoice(m_nZoomChoice);
}
