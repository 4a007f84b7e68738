/*
 * Lays a book out as one flat list of units and does the arithmetic that places a unit on the
 * screen. Build makes the list for both public builders: a cover, each page followed by its text
 * regions, and a closing cover, with pageStart recording where each page's unit landed so that
 * UnitOfPage can look it up directly. FitPage and FitRegion turn a unit into a zoom and an offset,
 * and PlanRow then sets neighbours beside the current page's rectangle. Nothing here keeps state
 * between calls.
 */
#include "reader/groupview/group_units.h"

#include <algorithm>
#include <cstdio>

namespace groupview {

namespace {

// Pages in reading order: 0 upwards, or from the last page down.
std::vector<int> ReadingOrder(int pageCount, bool leftToRight) {
    // The count is clamped for reserve alone, because a negative int cast to size_t would ask for
    // a huge block; the loop already yields nothing for it. Three pages read right to left give 2,
    // 1, 0.
    std::vector<int> pages;
    pages.reserve(static_cast<size_t>(std::max(pageCount, 0)));
    for (int i = 0; i < pageCount; ++i) pages.push_back(leftToRight ? i : pageCount - 1 - i);
    return pages;
}

GroupUnit Cover(UnitKind kind, int page) {
    // Also used for page units; the region fields keep their defaults, so block and firstObject
    // stay -1.
    GroupUnit u;
    u.kind = kind;
    u.page = page;
    return u;
}

UnitList Build(int pageCount, bool leftToRight, const DocTextLayer* layer, int pageWidth, int pageHeight) {
    // Two pages read left to right, the first with two kept regions, give Start(-1), Page 0,
    // Region, Region, Page 1, End(2), and pageStart {1, 4}.
    UnitList list;
    pageCount = std::max(pageCount, 0);
    list.pageStart.assign(static_cast<size_t>(pageCount), -1);
    // The index of each page's first object in the document's list (the list holds the pages'
    // objects in page and block order).
    std::vector<int> firstOfPage;
    if (layer) {
        // The sums are made up front because the main loop may visit pages from the last down.
        // Pages holding 5, 3 and 4 objects start at 0, 5 and 8.
        int running = 0;
        for (const tagTEXT_PAGEOBJECT& entry : layer->pages) {
            firstOfPage.push_back(running);
            for (const tagTEXT_BLOCK& block : entry.blocks) running += static_cast<int>(block.objects.size());
        }
    }
    // A cover's page number continues the page sequence: right to left, the opening cover is
    // pageCount and the closing one is -1.
    list.units.push_back(Cover(UnitKind::Start, leftToRight ? -1 : pageCount));
    for (int page : ReadingOrder(pageCount, leftToRight)) {
        list.pageStart[static_cast<size_t>(page)] = static_cast<int>(list.units.size());
        list.units.push_back(Cover(UnitKind::Page, page));
        // A layer with fewer entries than the book has pages leaves the rest with a page unit
        // alone.
        if (!layer || page >= static_cast<int>(layer->pages.size())) continue;
        const tagTEXT_PAGEOBJECT& entry = layer->pages[static_cast<size_t>(page)];
        int first = firstOfPage[static_cast<size_t>(page)];
        for (size_t b = 0; b < entry.blocks.size(); ++b) {
            const tagTEXT_BLOCK& block = entry.blocks[b];
            const int count = static_cast<int>(block.objects.size());
            const bool keep = block.hasExcluded == 0 && block.right > 0 && block.bottom > 0 &&
                              block.scaledRight <= pageWidth && block.scaledBottom <= pageHeight &&
                              block.scaledLeft >= 0 && block.scaledTop >= 0;
            if (keep) {
                GroupUnit u;
                u.kind = UnitKind::Region;
                u.page = page;
                u.block = static_cast<int>(b);
                u.firstObject = first;
                u.objectCount = count;
                u.left = block.scaledLeft, u.top = block.scaledTop;
                u.right = block.scaledRight, u.bottom = block.scaledBottom;
                list.units.push_back(u);
            }
            // Advanced for blocks that are left out too, or later regions would point at the wrong
            // objects: after a hidden block of 5 objects, the next one still starts at 5.
            first += count;
        }
    }
    list.units.push_back(Cover(UnitKind::End, leftToRight ? pageCount : -1));
    return list;
}

}  // namespace

UnitList BuildPageUnits(int pageCount, bool leftToRight) { return Build(pageCount, leftToRight, nullptr, 0, 0); }

UnitList BuildRegionUnits(const DocTextLayer& layer, int pageCount, bool leftToRight, int pageWidth, int pageHeight) {
    return Build(pageCount, leftToRight, &layer, pageWidth, pageHeight);
}

int UnitOfPage(const UnitList& list, int page) {
    // Real pages go through pageStart; the covers are matched by number at both ends, since the
    // direction decides which end holds -1.
    const int count = static_cast<int>(list.units.size());
    if (count == 0) return -1;
    if (page >= 0 && page < static_cast<int>(list.pageStart.size())) return list.pageStart[static_cast<size_t>(page)];
    if (list.units.front().kind == UnitKind::Start && list.units.front().page == page) return 0;
    if (list.units.back().kind == UnitKind::End && list.units.back().page == page) return count - 1;
    return -1;
}

UnitFit FitPage(int cw, int ch, int pageWidth, int pageHeight) {
    UnitFit fit;
    if (cw <= 0 || ch <= 0) return fit;
    if (pageWidth <= 0 || pageHeight <= 0) {
        // Nothing known of the page: its placeholder fills the content area.
        fit.zoom = 1.0f;
        // The lower bound of 1 keeps the placeholder visible in an area of 10 pixels or less.
        fit.width = std::max(cw - 10, 1), fit.height = std::max(ch - 10, 1);
        fit.offsetX = (cw - fit.width) / 2, fit.offsetY = (ch - fit.height) / 2;
        return fit;
    }
    // The tighter axis sets the zoom, with 5 pixels added to each side, and a page is never
    // enlarged. A 600 x 800 page in an 800 x 600 area gets 600 / 805, about 0.745, so it is drawn
    // 447 x 596 at offset (176, 2).
    float zoom = std::min(static_cast<float>(cw) / static_cast<float>(pageWidth + 5),
                          static_cast<float>(ch) / static_cast<float>(pageHeight + 5));
    zoom = std::min(zoom, 1.0f);
    zoom = std::min(zoom, static_cast<float>(kMaxDrawnSide) / static_cast<float>(std::max(pageWidth + 5, pageHeight + 5)));
    fit.zoom = zoom;
    fit.width = static_cast<int>(zoom * static_cast<float>(pageWidth));
    fit.height = static_cast<int>(zoom * static_cast<float>(pageHeight));
    fit.offsetX = (cw - fit.width) / 2;
    fit.offsetY = (ch - fit.height) / 2;
    return fit;
}

UnitFit FitRegion(int cw, int ch, int pageWidth, int pageHeight, const GroupUnit& region) {
    if (cw <= 0 || ch <= 0 || pageWidth <= 0 || pageHeight <= 0) return FitPage(cw, ch, pageWidth, pageHeight);
    const int rw = region.right - region.left, rh = region.bottom - region.top;
    const float fcw = static_cast<float>(cw), fch = static_cast<float>(ch);
    // The axis on which the region, plus 10 pixels, fills more of the area decides. A region of
    // 1590 x 100 in 800 x 600 compares 110 / 600 with 1600 / 800, so the width wins and the zoom
    // is 0.5.
    float zoom = static_cast<float>(rh + 10) / fch >= static_cast<float>(rw + 10) / fcw
                     ? fch / static_cast<float>(rh + 10)
                     : fcw / static_cast<float>(rw + 10);
    zoom = std::min(zoom, 1.0f);
    zoom = std::min(zoom, static_cast<float>(kMaxDrawnSide) / static_cast<float>(std::max(pageWidth, pageHeight)));
    UnitFit fit;
    fit.zoom = zoom;
    fit.width = static_cast<int>(zoom * static_cast<float>(pageWidth));
    fit.height = static_cast<int>(zoom * static_cast<float>(pageHeight));
    const int zrw = static_cast<int>(zoom * static_cast<float>(rw)), zl = static_cast<int>(zoom * static_cast<float>(region.left));
    const int zrh = static_cast<int>(zoom * static_cast<float>(rh)), zt = static_cast<int>(zoom * static_cast<float>(region.top));
    // The first two terms give the area's centre and the last subtracts the region's centre within
    // the zoomed page. With cw 800, a fitted width of 1000, zl 50 and zrw 795 this is -100 + 500 -
    // 447 = -47. The offset may be negative, as it places the whole page and not the region.
    fit.offsetX = (cw - fit.width) / 2 + fit.width / 2 - (zrw + 2 * zl) / 2;
    fit.offsetY = (ch - fit.height) / 2 + fit.height / 2 - (zrh + 2 * zt) / 2;
    return fit;
}

std::string CounterText(int k, int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%d / %d", k, n);
    return text;
}

PageRow PlanRow(int currentPage, const GroupRect& current, int gap, int contentWidth, int pageCount) {
    PageRow row;
    row.drawn.push_back(DrawnPage{currentPage, current});
    row.kept.push_back(currentPage);
    // Without a width there is no step to the next place, so the current page stands alone.
    if (current.width <= 0) return row;
    GroupRect r = current;
    int page = currentPage;
    // Each neighbour takes the current page's size, and lower page numbers lie to the left. The
    // walk may reach -1, the cover's place: from page 1 at x 300, width 200 and gap 10, page 0
    // lands at 90 and page -1 at -120.
    while (r.x - gap > 0 && page > -1) {
        r.x -= gap + r.width;
        --page;
        row.drawn.push_back(DrawnPage{page, r});
        row.kept.push_back(page);
    }
    if (page - 1 >= 0) row.kept.push_back(page - 1);
    r = current;
    page = currentPage;
    // The mirror of the left walk; it may draw place pageCount, the other cover, but goes no
    // further.
    while (r.x + r.width + gap < contentWidth && page < pageCount) {
        r.x += r.width + gap;
        ++page;
        row.drawn.push_back(DrawnPage{page, r});
        row.kept.push_back(page);
    }
    if (page + 1 < pageCount) row.kept.push_back(page + 1);
    return row;
}

int RequestKind(int thumbnailWidth, int thumbnailHeight, const GroupRect& current) {
    const bool wide = thumbnailWidth > thumbnailHeight;
    // A thumbnail of no size counts as 0, so a page drawn at any size asks for decoded pages. For
    // a 120 x 160 thumbnail, a height of 400 gives 0 and a height of 160 gives 1.
    const int side = std::max(0, wide ? thumbnailWidth : thumbnailHeight);
    return (wide ? current.width : current.height) > side ? 0 : 1;
}

DimChoice ChooseDim(int page, int currentPage, bool currentIsRegion) {
    DimChoice choice;
    if (page != currentPage) {
        choice.dimmed = true;
        return choice;
    }
    choice.dimmed = currentIsRegion;
    choice.undimRegion = currentIsRegion;
    return choice;
}

}  // namespace groupview
