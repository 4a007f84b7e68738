#pragma once
// The page view's cursors by kind: kinds 0 to 10 are pictures of the language library (open
// and closed hand, the spare pointer, the five tool cursors, the eraser, the figure pick and
// the link hand), kinds 11 to 13 the desktop's cross, text beam and arrow. A kind whose
// picture is missing or unreadable keeps a stock cursor of the same sense.
#include <wx/cursor.h>

#include <array>

namespace res {
class ResourceLibrary;
}

class PageViewCursors {
public:
    enum class Source { Stock, Picture };
    static constexpr int kKinds = 14;
    static constexpr int kPictureKinds = 11;

    PageViewCursors();
    // Loads the pictures of `library` (null: none); each kind that has none is logged and
    // keeps its stock cursor. The desktop scales them for the screen's content scale.
    void Load(const res::ResourceLibrary* library);
    // The cursor of `kind`; kinds outside 0-13 get the arrow.
    const wxCursor& ForKind(int kind) const;
    Source SourceOf(int kind) const;
    // The library's id of the picture of kind 0-10, 0 for other kinds.
    static int PictureId(int kind);

private:
    std::array<wxCursor, kKinds> m_cursors;
    std::array<Source, kKinds> m_sources;
};
