#pragma once
// The paginated reflow layout's fonts: a font per {size, face index, style bits}, made by the
// rules of the current text settings, each remembering the extent of every character it has
// measured. The cache is shared by the layout worker, the painting UI thread and the
// pre-render thread: lookups take its lock, and a font stays alive while anyone holds it,
// also after the cache was emptied.
#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/text.h"

namespace reflow {

struct tagReflowFontKey {
    int32_t size = 0;   // points
    int16_t face = 0;   // index into the face list
    int16_t style = 0;  // bit 0 underline, 1 strike-out, 2 bold, 3 italic
    auto operator<=>(const tagReflowFontKey&) const = default;
};

// What turns a key into a font; taken from the text settings when the cache is emptied.
struct ReflowFontRules {
    float scale = 1.0f;                  // the text settings' size over the book's smallest
    bool faceOverride = false;
    std::string faceName;                // UTF-8, used with faceOverride
    std::vector<std::string> faceNames;  // entry 0 the reader's default face, then the book's
    bool styleOverride = false;
    int fontStyle = -1;                  // 0 regular, 1 bold, 2 italic, 3 bold italic
};

// Longest face name handed to the font system, in characters.
constexpr size_t kMaxFaceChars = 31;

// The font of a key: height size x scale x 10 tenths of a point (held to 1-1000 points),
// the override face or the key's entry of the face list (entry 0 for an index past it), the
// override style (without underline and strike-out) or the key's style bits.
gfx::FontSpec MakeFontSpec(const tagReflowFontKey& key, const ReflowFontRules& rules);

// A face name from the book (a fixed field that may lack its terminator) as UTF-8: up to the
// first zero, at most 64 units.
std::string FaceNameFromBook(const std::u16string& name);

class ReflowFont {
public:
    explicit ReflowFont(gfx::FontSpec spec) : m_spec(std::move(spec)) {}
    ~ReflowFont();
    ReflowFont(const ReflowFont&) = delete;
    ReflowFont& operator=(const ReflowFont&) = delete;

    const gfx::FontSpec& Spec() const { return m_spec; }
    // The extent of a UTF-16 unit (or of the pair unit, low), measured once per font.
    gfx::TextExtent Measure(gfx::TextMeasurer& measurer, char16_t unit, char16_t low = 0) const;

private:
    using Row = std::array<std::atomic<uint64_t>, 256>;
    gfx::FontSpec m_spec;
    mutable std::array<std::atomic<Row*>, 256> m_rows{};
    mutable std::mutex m_pairsLock;
    mutable std::map<uint32_t, gfx::TextExtent> m_pairs;
};

using ReflowFontPtr = std::shared_ptr<const ReflowFont>;

class ReflowFontCache {
public:
    // Empties the cache and takes new rules.
    void Reset(ReflowFontRules rules);
    void Clear();
    ReflowFontPtr Get(const tagReflowFontKey& key);
    size_t Size() const;
    ReflowFontRules Rules() const;

private:
    mutable std::mutex m_lock;
    ReflowFontRules m_rules;
    std::map<tagReflowFontKey, ReflowFontPtr> m_mapFonts;
};

}  // namespace reflow
