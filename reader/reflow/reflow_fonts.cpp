/*
 * Turns font keys into font specs by the current rules and remembers measured character extents.
 * ReflowFontCache::Get builds one shared font per key under the cache's lock; measuring then
 * happens outside that lock, in the font itself, where single units sit in lock-free rows and
 * pairs in a locked map. Reset and Clear drop the cache's references, while fonts already handed
 * out live on with their holders.
 */
#include "reader/reflow/reflow_fonts.h"

#include <algorithm>
#include <cmath>

namespace reflow {

gfx::FontSpec MakeFontSpec(const tagReflowFontKey& key, const ReflowFontRules& rules) {
    gfx::FontSpec spec;
    // Tenths of a point, fraction dropped: size 12 at scale 1.25 gives 150. A product that is not
    // finite falls to 10, the lower bound.
    const double tenths = std::trunc(static_cast<double>(key.size) * rules.scale * 10.0);
    spec.size = static_cast<int>(std::clamp(std::isfinite(tenths) ? tenths : 10.0, 10.0, 10000.0));
    std::string face;
    if (rules.faceOverride) {
        face = rules.faceName;
    } else if (!rules.faceNames.empty()) {
        const size_t index = key.face >= 0 && static_cast<size_t>(key.face) < rules.faceNames.size()
                                 ? static_cast<size_t>(key.face)
                                 : 0;
        face = rules.faceNames[index];
    }
    // Cut to kMaxFaceChars characters, never inside a UTF-8 sequence.
    size_t chars = 0, end = 0;
    while (end < face.size() && chars < kMaxFaceChars) {
        ++end;
        while (end < face.size() && (static_cast<unsigned char>(face[end]) & 0xC0) == 0x80) ++end;
        ++chars;
    }
    spec.face = face.substr(0, end);
    if (rules.styleOverride) {
        spec.weight = rules.fontStyle == 1 || rules.fontStyle == 3 ? 700 : 400;
        spec.italic = rules.fontStyle == 2 || rules.fontStyle == 3;
    } else {
        spec.weight = key.style & 0x04 ? 700 : 400;
        spec.italic = (key.style & 0x08) != 0;
        spec.strikeOut = (key.style & 0x02) != 0;
        spec.underline = (key.style & 0x01) != 0;
    }
    return spec;
}

std::string FaceNameFromBook(const std::u16string& name) {
    std::u16string_view view(name);
    // Cutting first bounds the name even when the field has no terminator.
    view = view.substr(0, std::min<size_t>(view.size(), 64));
    const size_t zero = view.find(u'\0');
    if (zero != std::u16string_view::npos) view = view.substr(0, zero);
    return gfx::Utf16ToUtf8(view);
}

ReflowFont::~ReflowFont() {
    for (auto& row : m_rows) delete row.load();
}

gfx::TextExtent ReflowFont::Measure(gfx::TextMeasurer& measurer, char16_t unit, char16_t low) const {
    if (low) {
        const uint32_t key = (static_cast<uint32_t>(unit) << 16) | low;
        {
            std::lock_guard lock(m_pairsLock);
            auto it = m_pairs.find(key);
            if (it != m_pairs.end()) return it->second;
        }
        // Measured without the lock, so two threads may both measure a new pair; emplace then
        // keeps the first entry.
        const gfx::TextExtent e = measurer.Measure(m_spec, unit, low);
        std::lock_guard lock(m_pairsLock);
        m_pairs.emplace(key, e);
        return e;
    }
    std::atomic<Row*>& slot = m_rows[unit >> 8];
    Row* row = slot.load(std::memory_order_acquire);
    if (row) {
        // One word holds a whole extent, so a reader sees either nothing or a complete value, and
        // relaxed order is enough.
        const uint64_t v = (*row)[unit & 0xFF].load(std::memory_order_relaxed);
        if (v >> 63)
            return {static_cast<int>(static_cast<int32_t>(v & 0xFFFFFFFFu)),
                    static_cast<int>((v >> 32) & 0x7FFFFFFFu)};
    } else {
        Row* fresh = new Row();
        if (slot.compare_exchange_strong(row, fresh, std::memory_order_acq_rel))
            row = fresh;
        else
            delete fresh;  // another thread put its row first; `row` holds that one
    }
    const gfx::TextExtent e = measurer.Measure(m_spec, unit);
    const uint64_t height = static_cast<uint64_t>(std::clamp(e.height, 0, 0x7FFFFFFF));
    // Bit 63 marks a measured entry, so that a zero extent differs from an empty slot; bits 32-62
    // hold the height and the low 32 the signed width. Width 10 and height 16 give
    // 0x800000100000000A.
    const uint64_t packed = (uint64_t{1} << 63) | (height << 32) | static_cast<uint32_t>(e.width);
    (*row)[unit & 0xFF].store(packed, std::memory_order_relaxed);
    return {e.width, static_cast<int>(height)};
}

void ReflowFontCache::Reset(ReflowFontRules rules) {
    // The rules change under the lock that Get takes, so no font made by the old rules enters the
    // emptied cache.
    std::lock_guard lock(m_lock);
    m_mapFonts.clear();
    m_rules = std::move(rules);
}

void ReflowFontCache::Clear() {
    std::lock_guard lock(m_lock);
    m_mapFonts.clear();
}

ReflowFontPtr ReflowFontCache::Get(const tagReflowFontKey& key) {
    std::lock_guard lock(m_lock);
    auto it = m_mapFonts.find(key);
    if (it != m_mapFonts.end()) return it->second;
    auto font = std::make_shared<const ReflowFont>(MakeFontSpec(key, m_rules));
    m_mapFonts.emplace(key, font);
    return font;
}

size_t ReflowFontCache::Size() const {
    std::lock_guard lock(m_lock);
    return m_mapFonts.size();
}

ReflowFontRules ReflowFontCache::Rules() const {
    std::lock_guard lock(m_lock);
    return m_rules;
}

}  // namespace reflow
