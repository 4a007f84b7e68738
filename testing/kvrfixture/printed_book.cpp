// The printed sample book: pages of real text and a figure, set with Pango at 300 dpi and
// encoded the way scanned books are (the letters a JB2 mask by cjb2, the figure's colours an
// IW44 background by c44, joined by djvumake), with a text layer taken from the same layout,
// so that what a reader selects and copies is what the page shows.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/encoded_cache.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

namespace kvrfixture {

namespace {

// Positions on a text page are pixels at this resolution, so one unit is 1/300 inch in the layout,
// the mask and the text layer alike. The figure's colours are drawn in the same units and scaled
// down by the drawing context; only the covers have a grid of their own.
constexpr int kDpi = 300;
constexpr int kPageWidth = 1500;  // 5 x 7.5 inches
constexpr int kPageHeight = 2250;
constexpr int kLeft = 190;
// 1500 less 190 on each side leaves 1120 pixels. Setting, Figure and the contents links all take
// this as the full measure, so text, figure and link areas end at the same right margin, x = 1310.
constexpr int kTextWidth = kPageWidth - 2 * kLeft;
constexpr int kTop = 230;
constexpr int kBottom = 2010;         // no text line reaches below this
constexpr int kFootBaseline = 2110;   // the page number
constexpr int kChapterDrop = 250;     // a chapter opens this far down its page
constexpr int kBackgroundStep = 3;    // the figure's colour layer at 100 dpi
constexpr int kThumbnailStep = 8;
constexpr int kFigureHeight = 600;
constexpr int kCoverWidth = 750;  // the covers at 150 dpi
constexpr int kCoverHeight = 1125;
constexpr int kConcurrentEncoders = 3;
// A link's colour bytes as stored (B, G, R, A): a faint blue over the contents lines, which
// leaves their words readable.
constexpr std::array<uint8_t, 4> kLinkTint = {0xE0, 0x80, 0x20, 0x30};
const char* const kFontName = "DejaVu Serif";

struct Chapter {
    const char* title;
    std::vector<const char*> paragraphs;
    // The default of -1 equals no paragraph index, so a chapter that leaves this field out gets no
    // figure.
    int figure_after = -1;  // the figure follows this paragraph
};

// The list is built on the first call and kept for the life of the program, so callers may hold
// references into it. The opening sentences of the first chapter's first two paragraphs are
// searched for word for word when the notes are placed in PrintedSampleBook; a change of wording
// there has to be made in those searches too. The back cover's text also states the number of
// chapters.
const std::vector<Chapter>& Chapters() {
    static const std::vector<Chapter> chapters = {
        {"Rags and Water",
         {"Paper begins as something else. For most of its history it was made from worn-out "
          "cloth: shirts, sails and sheets that had been washed thin were sorted by colour, cut "
          "into scraps and left to soften in water until the threads came loose. A mill by a "
          "river could beat those scraps for a day and a night, and what came out of the trough "
          "was not cloth any more but a grey, milky pulp in which every fibre floated on its own.",
          "The water matters as much as the fibre. Hard water leaves a crust of lime in the "
          "sheet, and water that carries iron leaves brown spots that grow darker with the years. "
          "Old mills were built where a clear stream ran fast enough to turn the hammers and "
          "clean enough to rinse the pulp, and a good stream was worth more than the building "
          "that stood beside it.",
          "Wood pulp came later, when the demand for newspapers outran the supply of rags. It "
          "made paper cheap enough for everyone, and it also made paper that turns yellow and "
          "brittle, because the acids left in it slowly eat the fibres. A book printed on rag "
          "paper three hundred years ago can be whiter today than a paperback bought when its "
          "reader was young."}},
        {"The Sheet",
         {"A sheet is made in a single movement. The maker dips a mould, a wooden frame with a "
          "fine wire screen, into the vat, lifts it level and gives it a short shake from side to "
          "side and from front to back. The shake crosses the fibres so that the sheet is equally "
          "strong in both directions, and the water drains through the screen in a few seconds, "
          "leaving a thin wet layer on the wire.",
          "The wet sheet is turned out onto a felt, covered with another felt, and the next sheet "
          "is laid on top, until a stack of a hundred or more goes into the press. Pressed, hung "
          "to dry and pressed again, the sheets come out flat and firm. Hold one against a window "
          "and you can still see the marks of the wires, and sometimes a watermark: a small "
          "figure bent from wire and sewn to the screen, where the pulp lay thinner.",
          "Because the size of the mould fixed the size of the sheet, the size of the sheet "
          "fixed the size of the book. Printers named their books by the number of times the "
          "sheet was folded: once for a large folio, twice for a quarto, three times for an "
          "octavo that fits in a coat pocket."}},
        {"Folding a Book",
         {"A printer does not print pages one at a time. Several pages are set in a frame and "
          "printed together on one side of the sheet, and the other side is printed with the "
          "pages that must fall behind them. The order in which they stand on the sheet looks "
          "like a puzzle, with their numbers jumping about, but it is exactly the order that "
          "folding puts right.",
          "Folded three times, the sheet becomes a small bundle of sixteen pages called a "
          "gathering. Its folded edges are sewn together along the spine, the loops of thread "
          "are tied to the next gathering, and so on until the whole book hangs together. Only "
          "then are the other three edges trimmed, which opens the folds at the top and the "
          "fore-edge so that the leaves can be turned.",
          "You can still see the gatherings in most bound books. Look at the top of the spine of "
          "a hardback and you will find the book is made of little packets, each one a sheet of "
          "paper that once lay flat on a printing press."},
         0},
        {"Ink and Type",
         {"Printing ink is closer to paint than to the ink in a pen. It is made of soot or a "
          "pigment ground into boiled linseed oil, thick enough to stay on the raised face of the "
          "type and not run into the hollows. The printer rolls it onto the type, lays a "
          "dampened sheet over the forme and pulls the press, and the oil sinks into the paper "
          "and slowly hardens there.",
          "The letters themselves were cast in metal, one piece for every letter, space and mark "
          "of punctuation, and a compositor picked them out of a case one by one to build each "
          "line. The capital letters lived in the upper part of the case and the small ones in "
          "the lower part, which is where the names upper case and lower case come from.",
          "A page of a printed book is therefore a picture of a great many small objects, "
          "carefully placed. When a page is scanned, the picture is all that is left, and a text "
          "layer has to be built on top of it to say which letter stands where. That is what "
          "makes it possible to select a line of an old book, copy it and search for a word in "
          "it."}},
        {"Reading",
         {"Reading on paper has habits of its own. We remember where on the page a sentence "
          "was, near the top or near the bottom, on the left page or the right, and we find it "
          "again by turning back until the page looks right. A good reader keeps those habits: "
          "it shows the pages side by side, turns them with a gesture and remembers where the "
          "reading stopped.",
          "It can also do what paper cannot. It can enlarge a page for tired eyes, find every "
          "place where a word appears, and carry notes and marks inside the book itself, so that "
          "they travel with it.",
          "This little book was made for trying a reader. Its pages are pictures of real text "
          "with a text layer that matches them, and it has a contents list, a link from the "
          "title page to each chapter, a figure and one note of every kind. Turn its pages, "
          "select a sentence and copy it, and see whether what arrives is what the page says."}},
    };
    return chapters;
}

const char* const kFigureCaption =
    "Figure 1. One side of a sheet printed for sixteen pages. Folded along the numbered lines "
    "and trimmed, the pages fall in order.";

// --- Text set with Pango -------------------------------------------------------------------

struct Style {
    // Converted to pixels by the Typesetter's resolution: 10.5 points at 300 dpi give an em of
    // 10.5 * 300 / 72 = 43.75 pixels.
    double points = 10.5;
    bool bold = false;
    bool italic = false;
    PangoAlignment align = PANGO_ALIGN_LEFT;
    bool justify = false;
    double line_spacing = 1.2;
};

// One run of text as Pango sets it: the text, its measure and style. The same description
// always gives the same lines, so a page is set once to paginate and again to draw.
struct Setting {
    std::string text;
    Style style;
    int width = kTextWidth;
    int indent = 0;  // of the first line
};

// One line of a layout, in coordinates that start at the layout's own top left corner. The page
// position is added later from the Piece, so the same boxes serve a paragraph wherever its lines
// end up.
struct LineBox {
    int start = 0, length = 0;  // bytes of the text
    double top = 0, bottom = 0, baseline = 0, left = 0, right = 0;  // pixels of the layout
};

template <typename T>
struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GUnref<PangoLayout>>;

// Owns the Pango font map and context that each layout is made from. Pagination, drawing and the
// text layer agree only because they all set a Setting through the same Typesetter: a different
// resolution or other font options would break the lines elsewhere. Copying is deleted since two
// owners would release the same objects twice.
class Typesetter {
public:
    explicit Typesetter(double dpi) {
        m_map = pango_cairo_font_map_new();
        m_context = pango_font_map_create_context(m_map);
        // Ties point sizes to pixels, so it must match the surface that is drawn on: 300 for the
        // text pages, 150 for the covers.
        pango_cairo_context_set_resolution(m_context, dpi);
        // Unhinted metrics: the letters stand where the layout says at any drawing scale.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(m_context, options);
        // The context keeps its own copy of the options, so they can be destroyed here.
        cairo_font_options_destroy(options);
    }
    ~Typesetter() {
        g_object_unref(m_context);
        g_object_unref(m_map);
    }
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    // Sets the whole text of a Setting, even when the caller wants only some of its lines. The
    // line numbers in a Piece index this full layout, so each option that affects line breaking
    // has to come from the Setting or be constant here.
    LayoutPtr Layout(const Setting& s) const {
        LayoutPtr layout(pango_layout_new(m_context));
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, kFontName);
        // Pango counts sizes and lengths in units of 1/1024, so 10.5 points become 10752. The
        // width and indent below are scaled the same way, and Lines divides by the same factor to
        // get back to pixels.
        pango_font_description_set_size(font, static_cast<int>(s.style.points * PANGO_SCALE));
        pango_font_description_set_weight(font, s.style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(font, s.style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_layout_set_font_description(layout.get(), font);
        pango_font_description_free(font);
        // One glyph for each character (no ligatures) and no inserted hyphens, so the text
        // layer's characters and the drawn letters correspond one to one.
        PangoAttrList* attrs = pango_attr_list_new();
        // The insert hands the attribute over to the list, and the attribute covers the whole text
        // unless given a range. The layout then takes its own reference to the list, so dropping
        // ours below does not remove the settings.
        pango_attr_list_insert(attrs, pango_attr_font_features_new("liga=0, clig=0"));
        pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
        pango_layout_set_attributes(layout.get(), attrs);
        pango_attr_list_unref(attrs);
        pango_layout_set_width(layout.get(), s.width * PANGO_SCALE);
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
        pango_layout_set_alignment(layout.get(), s.style.align);
        pango_layout_set_justify(layout.get(), s.style.justify);
        pango_layout_set_indent(layout.get(), s.indent * PANGO_SCALE);
        pango_layout_set_line_spacing(layout.get(), static_cast<float>(s.style.line_spacing));
        pango_layout_set_text(layout.get(), s.text.c_str(), static_cast<int>(s.text.size()));
        // A character the font cannot draw would appear on the page as a box while the text layer
        // still carried the right letter. Stopping here keeps the two the same, and also reports a
        // machine that lacks the font's letters.
        if (pango_layout_get_unknown_glyphs_count(layout.get()) > 0)
            throw std::runtime_error(std::string("the font ") + kFontName + " lacks letters of \"" +
                                     s.text.substr(0, 40) + "\"");
        return layout;
    }

    // Walks the layout once and turns its lines into pixel boxes. Pango has at least one line even
    // for an empty text, so the result is never empty and callers may use front() and back()
    // unchecked.
    static std::vector<LineBox> Lines(PangoLayout* layout) {
        std::vector<LineBox> lines;
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
            int y0 = 0, y1 = 0;
            // The y ranges share out the layout's height between the lines, line spacing included,
            // so one line's bottom is the next one's top. The height of lines i to j is therefore
            // lines[j].bottom - lines[i].top, which is how Flow measures a run of lines.
            pango_layout_iter_get_line_yrange(it, &y0, &y1);
            PangoRectangle logical;
            // The logical extents include the offset from alignment and first-line indent.
            // DrawPiece depends on this, because drawing a single line does not apply that offset
            // by itself.
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            LineBox box;
            box.start = line->start_index;
            box.length = line->length;
            box.top = static_cast<double>(y0) / PANGO_SCALE;
            box.bottom = static_cast<double>(y1) / PANGO_SCALE;
            box.baseline = static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
            box.left = static_cast<double>(logical.x) / PANGO_SCALE;
            box.right = static_cast<double>(logical.x + logical.width) / PANGO_SCALE;
            lines.push_back(box);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        return lines;
    }

private:
    PangoFontMap* m_map = nullptr;
    PangoContext* m_context = nullptr;
};

// --- Pages ---------------------------------------------------------------------------------

// Lines [first, last) of a setting, the first one's top at (x, y) of the page.
struct Piece {
    Setting setting;
    int x = kLeft;
    double y = 0;
    // These number the lines of the complete setting, not of the page. A paragraph of nine lines
    // split after the fifth becomes two pieces with the same text, [0, 5) and [5, 9). With last
    // left at 0 nothing is drawn, so whoever builds a Piece by hand has to set it.
    int first = 0, last = 0;
    bool ends_paragraph = true;
    bool out_of_reflow = false;  // page numbers
    std::u16string link_target;  // a contents line: the whole piece links there
};

struct Figure {
    int x = kLeft, y = 0, width = kTextWidth, height = kFigureHeight;
};

struct LaidPage {
    std::vector<Piece> pieces;
    std::vector<Figure> figures;
    // The running number from 0, which goes on counting when the chapters repeat; take it modulo
    // the number of chapters to find the text.
    int chapter = -1;  // the chapter that opens on this page
};

Style Body() {
    Style s;
    s.justify = true;
    return s;
}

// Fills pages from top to bottom. The current height m_y and the last page in m_pages are the
// whole state, and each call goes on where the one before stopped. OpenChapter has to come first,
// as it makes the first page and the other calls write to the last one. The Typesetter is held by
// reference and must outlive the Flow.
class Flow {
public:
    Flow(const Typesetter& type, size_t page_limit) : m_type(type), m_limit(page_limit) {}

    // True only once a page beyond the limit has been opened, which is the proof that the last
    // wanted page has taken all it can. With a limit of 2, two pages are still not full; the third
    // makes it so. The surplus is cut off by the caller.
    bool Full() const { return m_pages.size() > m_limit; }
    std::vector<LaidPage>& Pages() { return m_pages; }

    void OpenChapter(int index, int number, const Chapter& chapter) {
        NewPage();
        // The page just opened may be the surplus one, and then nothing needs to be set on it.
        if (Full()) return;
        m_pages.back().chapter = index;
        m_y = kChapterDrop;
        Style label;
        label.points = 10;
        label.align = PANGO_ALIGN_CENTER;
        Add({"Chapter " + std::to_string(number), label}, 0);
        Style title;
        title.points = 17;
        title.bold = true;
        title.align = PANGO_ALIGN_CENTER;
        Add({chapter.title, title}, 16);
        m_y += 70;
        // A paragraph directly under a heading starts flush left; Paragraph turns the indent back
        // on for those that follow. AddFigure does the same after a caption.
        m_indent_next = false;
    }

    void Paragraph(const std::string& text) {
        Setting s{text, Body(), kTextWidth, m_indent_next ? 62 : 0};
        m_indent_next = true;
        Add(s, 0);
    }

    void AddFigure() {
        Style caption;
        caption.points = 9;
        caption.italic = true;
        caption.line_spacing = 1.15;
        const Setting text{kFigureCaption, caption, kTextWidth - 120, 0};
        LayoutPtr layout = m_type.Layout(text);
        const std::vector<LineBox> lines = Typesetter::Lines(layout.get());
        // Figure and caption are kept on one page, so the whole height is measured before anything
        // is placed: 50 above, 600 for the figure, 30 between, the caption's lines and 40 below,
        // or 720 plus the caption. Unless that much is left above kBottom, both go to a new page.
        const double need = 50 + kFigureHeight + 30 + (lines.back().bottom - lines.front().top) + 40;
        if (m_y + need > kBottom) NewPage();
        if (Full()) return;
        m_y += 50;
        m_pages.back().figures.push_back({kLeft, static_cast<int>(m_y), kTextWidth, kFigureHeight});
        m_y += kFigureHeight + 30;
        Piece p;
        p.setting = text;
        // The caption is 120 pixels narrower than the text, so 60 on the left centres its block
        // under the figure.
        p.x = kLeft + 60;
        p.y = m_y;
        p.last = static_cast<int>(lines.size());
        m_pages.back().pieces.push_back(p);
        m_y += lines.back().bottom - lines.front().top + 40;
        m_indent_next = false;
    }

private:
    void NewPage() {
        m_pages.emplace_back();
        m_y = kTop;
    }

    // Places a setting's lines from the current height on, going on to new pages as needed;
    // a paragraph never leaves its first line alone at the foot of a page.
    void Add(const Setting& s, double space_before) {
        LayoutPtr layout = m_type.Layout(s);
        const std::vector<LineBox> lines = Typesetter::Lines(layout.get());
        // Added once, before the loop. If the setting then moves to a new page, NewPage resets the
        // height and the space is dropped, so no gap is carried to the top of the next page.
        m_y += space_before;
        size_t i = 0;
        while (i < lines.size() && !Full()) {
            size_t j = i;
            while (j < lines.size() && m_y + (lines[j].bottom - lines[i].top) <= kBottom) ++j;
            // Guards against going round for ever. NewPage puts m_y exactly at kTop, so after a
            // page change the next pass either places a line or throws; it cannot ask for another
            // page without having placed anything.
            const bool at_top = m_y <= kTop;
            // Lines i to j - 1 fit. Suppose lines of 60 pixels and m_y at 1900: the first would
            // end at 1960 and the second at 2020, past 2010, so j is 1 and the whole paragraph
            // moves on. A setting of a single line may stand there, and the rule does not apply to
            // the later parts of a split paragraph, where i is above 0.
            if (j == i || (i == 0 && j == 1 && lines.size() > 1 && !at_top)) {
                if (at_top) throw std::logic_error("a line taller than the page");
                NewPage();
                continue;
            }
            Piece p;
            p.setting = s;
            p.y = m_y;
            p.first = static_cast<int>(i);
            p.last = static_cast<int>(j);
            // False for a part that goes on overleaf, which keeps PieceText from putting a line
            // break object in the middle of a paragraph.
            p.ends_paragraph = j == lines.size();
            m_pages.back().pieces.push_back(p);
            m_y += lines[j - 1].bottom - lines[i].top;
            i = j;
            // Lines are left over only when the page has no room for the next one, so the rest
            // starts at the top of a new page. If that page is past the limit, the loop ends and
            // the rest is not set.
            if (i < lines.size()) NewPage();
        }
    }

    const Typesetter& m_type;
    size_t m_limit;
    std::vector<LaidPage> m_pages;
    double m_y = kTop;
    bool m_indent_next = false;
};

// --- Drawing -------------------------------------------------------------------------------

struct SurfacePtr {
    cairo_surface_t* s = nullptr;
    cairo_t* cr = nullptr;
    SurfacePtr(cairo_format_t format, int w, int h) {
        s = cairo_image_surface_create(format, w, h);
        cr = cairo_create(s);
        // A context made on a failed surface is itself in an error state, so this one check covers
        // both calls above.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot make a drawing surface");
    }
    ~SurfacePtr() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    SurfacePtr(const SurfacePtr&) = delete;
    SurfacePtr& operator=(const SurfacePtr&) = delete;
    const uint8_t* Row(int y) {
        // Cairo may still hold drawing back, and the pixels can be read directly only after a
        // flush. Rows are stride bytes apart, which can be more than the width needs, so a row has
        // to be found this way and not from the width.
        cairo_surface_flush(s);
        return cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
    }
};

// Sets the piece's text again and draws only its own lines. The caller's source colour and
// transformation apply, so the same function serves the mask and the covers.
void DrawPiece(cairo_t* cr, const Typesetter& type, const Piece& p) {
    LayoutPtr layout = type.Layout(p.setting);
    const std::vector<LineBox> lines = Typesetter::Lines(layout.get());
    // Moves the layout so that the first wanted line lands on p.y. If a continued paragraph starts
    // with a line whose top is 300 in the layout and p.y is 230, the shift is -70 and each later
    // line follows at its own distance. PieceText computes the same shift, and the two have to
    // stay equal for the letters and their boxes to coincide.
    const double shift = p.y - lines[p.first].top;
    for (int i = p.first; i < p.last; ++i) {
        cairo_move_to(cr, p.x + lines[i].left, shift + lines[i].baseline);
        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout.get(), i));
    }
}

// The piece's characters as text objects, each at the place the layout gives it; a line break
// object ends each paragraph.
TextBlock PieceText(const Typesetter& type, const Piece& p) {
    LayoutPtr layout = type.Layout(p.setting);
    const std::vector<LineBox> lines = Typesetter::Lines(layout.get());
    const double shift = p.y - lines[p.first].top;
    const std::string& text = p.setting.text;
    // The text layer takes whole points, and lround takes halves away from zero, so body text
    // drawn at 10.5 is recorded as 11. The character boxes still come from the real layout.
    const uint8_t points = static_cast<uint8_t>(std::lround(p.setting.style.points));
    const uint8_t style = static_cast<uint8_t>((p.setting.style.bold ? 4 : 0) | (p.setting.style.italic ? 8 : 0));
    const uint8_t flags = p.out_of_reflow ? 0x11 : 0x01;
    TextBlock block;
    auto object = [&](char16_t code, double x, double y, double w, double h) {
        TextObject o;
        o.flags = flags;
        o.code = code;
        o.x = static_cast<int16_t>(std::lround(x));
        o.y = static_cast<int16_t>(std::lround(y));
        // Characters that come out with no width still get a box one pixel wide.
        o.width = static_cast<int16_t>(std::max(1L, std::lround(w)));
        o.height = static_cast<int16_t>(std::max(1L, std::lround(h)));
        o.font_size = points;
        o.font_face = 1;
        o.style = style;
        block.objects.push_back(o);
    };
    for (int i = p.first; i < p.last; ++i) {
        const LineBox& line = lines[i];
        // The index counts bytes of UTF-8, as Pango does, and moves on by the length of each
        // character at the end of the loop. Each pass adds exactly one object, so an object's
        // position in the block is also the character's position in the text; FindPhrase relies on
        // that.
        for (int at = line.start; at < line.start + line.length;) {
            const gunichar code = g_utf8_get_char(text.c_str() + at);
            PangoRectangle r;
            pango_layout_index_to_pos(layout.get(), at, &r);
            // Pango gives a negative width to a character that runs right to left, hence the
            // smaller edge and the absolute width. A code above 0xFFFF does not fit the 16-bit
            // field and is replaced by U+FFFD, which keeps one object for one character. Top and
            // height come from the line, so all the boxes on a line are equally tall.
            object(code <= 0xFFFF ? static_cast<char16_t>(code) : u'\uFFFD', p.x + static_cast<double>(std::min(r.x, r.x + r.width)) / PANGO_SCALE,
                   shift + line.top, static_cast<double>(std::abs(r.width)) / PANGO_SCALE, line.bottom - line.top);
            at += static_cast<int>(g_utf8_next_char(text.c_str() + at) - (text.c_str() + at));
        }
    }
    if (p.ends_paragraph && p.last > p.first) {
        const LineBox& line = lines[p.last - 1];
        object(u'\n', p.x + line.right, shift + line.top, 8, line.bottom - line.top);
    }
    return block;
}

struct Tint {
    double r, g, b;
};

// The figure: one side of a sheet with its sixteen-page imposition. Its colours go to the
// background layer and its lines and numbers to the letters' mask.
void DrawFigureColour(cairo_t* cr, const Figure& f) {
    // Works in page pixels although the target is a third of the size, since DrawPage has set the
    // scale. For a figure of 1120 by 600 the sheet is 940 by 470, so its eight panels are 235
    // pixels square. DrawFigureInk repeats these four values; if they differ, the outline and the
    // numbers no longer lie on the colours.
    const double sx = f.x + 90, sy = f.y + 90, sw = f.width - 180, sh = f.height - 130;
    cairo_set_source_rgb(cr, 0.80, 0.76, 0.68);  // the sheet's shadow
    cairo_rectangle(cr, sx + 14, sy + 14, sw, sh);
    cairo_fill(cr);
    const Tint panels[2] = {{0.85, 0.91, 0.98}, {0.98, 0.91, 0.78}};
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 4; ++col) {
            // Neighbours differ by one in row + col, so the two tints alternate like a chessboard.
            const Tint& c = panels[(row + col) % 2];
            cairo_set_source_rgb(cr, c.r, c.g, c.b);
            cairo_rectangle(cr, sx + col * sw / 4, sy + row * sh / 2, sw / 4, sh / 2);
            cairo_fill(cr);
        }
    cairo_set_source_rgb(cr, 0.80, 0.15, 0.12);  // the folds
    cairo_set_line_width(cr, 9);
    const double dash[] = {30, 18};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, sx + sw / 2, sy - 20);
    cairo_line_to(cr, sx + sw / 2, sy + sh + 20);
    cairo_move_to(cr, sx - 20, sy + sh / 2);
    cairo_line_to(cr, sx + sw + 20, sy + sh / 2);
    cairo_move_to(cr, sx + sw / 4, sy - 20);
    cairo_line_to(cr, sx + sw / 4, sy + sh + 20);
    cairo_move_to(cr, sx + 3 * sw / 4, sy - 20);
    cairo_line_to(cr, sx + 3 * sw / 4, sy + sh + 20);
    cairo_stroke(cr);
    // The dash pattern belongs to the context and would otherwise apply to later strokes as well.
    cairo_set_dash(cr, nullptr, 0, 0);
}

// Draws into the letters' mask, where only coverage counts. The numbers go straight through
// DrawPiece and are never given to PieceText, so they are seen on the page but do not enter the
// text layer.
void DrawFigureInk(cairo_t* cr, const Typesetter& type, const Figure& f) {
    const double sx = f.x + 90, sy = f.y + 90, sw = f.width - 180, sh = f.height - 130;
    cairo_set_line_width(cr, 5);
    cairo_rectangle(cr, sx, sy, sw, sh);
    cairo_stroke(cr);
    // The pages on either side of each outer fold add up to 17, one more than the sixteen pages: 5
    // and 12, 9 and 8, 4 and 13, 16 and 1. This is a quick check when the arrangement is changed.
    static const int numbers[2][4] = {{5, 12, 9, 8}, {4, 13, 16, 1}};
    Style number;
    number.points = 15;
    number.bold = true;
    number.align = PANGO_ALIGN_CENTER;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 4; ++col) {
            Piece p;
            p.setting = {std::to_string(numbers[row][col]), number, static_cast<int>(sw / 4), 0};
            p.x = static_cast<int>(sx + col * sw / 4);
            // sh / 4 is half a panel's height, so this is the panel's middle less 45 pixels,
            // because p.y is the top of the line and not its centre.
            p.y = sy + row * sh / 2 + sh / 4 - 45;
            p.last = 1;
            DrawPiece(cr, type, p);
        }
    Style label;
    label.points = 8;
    label.bold = true;
    const struct {
        const char* text;
        double x, y;
    } folds[] = {{"1", sx + sw / 2 - 12, sy - 75}, {"2", sx + sw + 28, sy + sh / 2 - 30},
                 {"3", sx + sw / 4 - 12, sy - 75}, {"3", sx + 3 * sw / 4 - 12, sy - 75}};
    for (const auto& fold : folds) {
        Piece p;
        p.setting = {fold.text, label, 60, 0};
        p.x = static_cast<int>(fold.x);
        p.y = fold.y;
        p.last = 1;
        DrawPiece(cr, type, p);
    }
}

// A page as netpbm files: the letters' mask (P4) and, for a page with a figure, the colour
// background (P6) at a third of the size; and its thumbnail (P6) at an eighth.
struct PageFiles {
    // The background stays empty on a page without a figure, and EncodePage takes that as the sign
    // to make a page of the mask alone.
    Bytes mask, background, thumbnail;
};

Bytes NetpbmHeader(const char* magic, int w, int h, bool grey_levels) {
    // P6 states its highest sample value after the size, while P4 has no such field; writing it
    // there would shift all the pixel data.
    const std::string head = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                             (grey_levels ? "255\n" : "");
    return Bytes(head.begin(), head.end());
}

// Draws letters and colours on two surfaces, then derives three pictures from them. It uses Pango
// through DrawPiece, so it has to run on the thread that owns the Typesetter; the result is plain
// bytes that can go to another thread.
PageFiles DrawPage(const Typesetter& type, const LaidPage& page) {
    SurfacePtr ink(CAIRO_FORMAT_A8, kPageWidth, kPageHeight);
    cairo_set_source_rgba(ink.cr, 0, 0, 0, 1);
    for (const Piece& p : page.pieces) DrawPiece(ink.cr, type, p);
    for (const Figure& f : page.figures) DrawFigureInk(ink.cr, type, f);

    // Rounded up so that each page pixel has a background pixel beneath it, also for a page size
    // that 3 does not divide. Here the result is exactly 500 by 750. The surface is painted white
    // even without a figure, because the thumbnail below reads it as the paper.
    const int bw = (kPageWidth + kBackgroundStep - 1) / kBackgroundStep;
    const int bh = (kPageHeight + kBackgroundStep - 1) / kBackgroundStep;
    SurfacePtr colour(CAIRO_FORMAT_RGB24, bw, bh);
    cairo_set_source_rgb(colour.cr, 1, 1, 1);
    cairo_paint(colour.cr);
    cairo_scale(colour.cr, 1.0 / kBackgroundStep, 1.0 / kBackgroundStep);
    for (const Figure& f : page.figures) DrawFigureColour(colour.cr, f);

    PageFiles files;
    files.mask = NetpbmHeader("P4", kPageWidth, kPageHeight, false);
    for (int y = 0; y < kPageHeight; ++y) {
        const uint8_t* row = ink.Row(y);
        // One bit for each pixel, the leftmost in the highest bit, and rows filled up to whole
        // bytes: 1500 pixels take 188 bytes, the last 4 bits staying 0. A pixel is black when at
        // least half covered; x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        Bytes bits((kPageWidth + 7) / 8, 0);
        for (int x = 0; x < kPageWidth; ++x)
            if (row[x] >= 128) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        files.mask.insert(files.mask.end(), bits.begin(), bits.end());
    }
    auto rgb = [](const uint8_t* row, int x) {
        // RGB24 keeps each pixel as one 32-bit number in the machine's byte order, so reading it
        // whole and shifting gives red, green and blue on any platform.
        const uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];
        return std::array<int, 3>{static_cast<int>((px >> 16) & 0xFF), static_cast<int>((px >> 8) & 0xFF),
                                  static_cast<int>(px & 0xFF)};
    };
    if (!page.figures.empty()) {
        files.background = NetpbmHeader("P6", bw, bh, true);
        for (int y = 0; y < bh; ++y) {
            const uint8_t* row = colour.Row(y);
            for (int x = 0; x < bw; ++x)
                for (int c : rgb(row, x)) files.background.push_back(static_cast<uint8_t>(c));
        }
    }
    // The thumbnail: the page as it prints (letters over colours), averaged over blocks.
    const int tw = kPageWidth / kThumbnailStep, th = kPageHeight / kThumbnailStep;
    files.thumbnail = NetpbmHeader("P6", tw, th, true);
    const double ink_shade = 0.13;
    for (int ty = 0; ty < th; ++ty) {
        std::vector<std::array<double, 3>> sum(static_cast<size_t>(tw), {0, 0, 0});
        for (int y = ty * kThumbnailStep; y < (ty + 1) * kThumbnailStep; ++y) {
            const uint8_t* letters = ink.Row(y);
            const uint8_t* ground = colour.Row(y / kBackgroundStep);
            for (int x = 0; x < tw * kThumbnailStep; ++x) {
                const double a = letters[x] / 255.0;
                const auto c = rgb(ground, x / kBackgroundStep);
                // Lays the letters over the ground by their smooth coverage, not by the mask's
                // threshold. Full ink counts as 255 * 0.13 = 33.15. A block of 64 white pixels,
                // half of them fully inked, sums to 32 * 255 + 32 * 33.15 and averages 144.
                for (int k = 0; k < 3; ++k) sum[x / kThumbnailStep][k] += c[k] * (1 - a) + 255 * ink_shade * a;
            }
        }
        for (const auto& s : sum)
            for (double v : s)
                files.thumbnail.push_back(static_cast<uint8_t>(std::lround(v / (kThumbnailStep * kThumbnailStep))));
    }
    return files;
}

Bytes Cover(bool front) {
    // A cover has its own Typesetter because its surface is 150 dpi: 750 by 1125 pixels are the
    // same 5 by 7.5 inches as a page. CoverPhoto has to name the same resolution.
    const Typesetter type(150);
    SurfacePtr s(CAIRO_FORMAT_RGB24, kCoverWidth, kCoverHeight);
    cairo_set_source_rgb(s.cr, 0.14, 0.26, 0.35);
    cairo_paint(s.cr);
    cairo_set_source_rgb(s.cr, 0.83, 0.72, 0.45);
    cairo_set_line_width(s.cr, 6);
    cairo_rectangle(s.cr, 40, 40, kCoverWidth - 80, kCoverHeight - 80);
    cairo_stroke(s.cr);
    cairo_set_source_rgb(s.cr, 0.97, 0.94, 0.86);
    auto text = [&](const std::string& words, double points, bool bold, bool italic, double y) {
        Style st;
        st.points = points;
        st.bold = bold;
        st.italic = italic;
        st.align = PANGO_ALIGN_CENTER;
        Piece p;
        p.setting = {words, st, kCoverWidth - 160, 0};
        p.x = 80;
        p.y = y;
        LayoutPtr layout = type.Layout(p.setting);
        // Counted from the layout, since the back cover's sentence wraps to several lines.
        p.last = static_cast<int>(Typesetter::Lines(layout.get()).size());
        DrawPiece(s.cr, type, p);
    };
    if (front) {
        text("Notes on Paper", 34, true, false, 300);
        text("How sheets are made, folded and read", 13, false, true, 520);
        text("A sample book", 11, false, false, 900);
    } else {
        text("A book made for trying a reader: five short chapters of real text, a figure, a "
             "contents list, links and notes.",
             11, false, true, 420);
    }
    Bytes ppm = NetpbmHeader("P6", kCoverWidth, kCoverHeight, true);
    for (int y = 0; y < kCoverHeight; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(s.Row(y));
        for (int x = 0; x < kCoverWidth; ++x)
            for (int shift : {16, 8, 0}) ppm.push_back(static_cast<uint8_t>((row[x] >> shift) & 0xFF));
    }
    return ppm;
}

// --- Encoding ------------------------------------------------------------------------------

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened leaves the stream in a failed state, so this check after the
    // write reports that case too.
    if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes ReadDjvu(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A missing file reads as no bytes at all, so the one test catches both an absent result and
    // one cut off almost at once.
    if (bytes.size() < 16) throw std::runtime_error("no DjVu file came out as " + path);
    return bytes;
}

void RunEncoder(const std::vector<std::string>& argv) {
    const ProgramResult r = RunProgram(argv);
    if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.output);
}

// c44 for a colour picture at `dpi`.
Bytes C44(const Bytes& ppm, const std::string& dpi) {
    // The list given to Encoded repeats the program and its options without the temporary paths.
    // An option changed in the command below has to be changed in this list as well.
    return Encoded({"c44", "-dpi", dpi}, {&ppm}, [&] {
        TempDir dir;
        WriteBytes(dir.path() + "/in.ppm", ppm);
        RunEncoder({"c44", "-dpi", dpi, dir.path() + "/in.ppm", dir.path() + "/out.djvu"});
        return ReadDjvu(dir.path() + "/out.djvu");
    });
}

// The division is in whole numbers, so the thumbnail is marked as 37 dpi.
Bytes Photo(const Bytes& ppm) { return C44(ppm, std::to_string(kDpi / kThumbnailStep)); }

Bytes CoverPhoto(const Bytes& ppm) { return C44(ppm, "150"); }

// cjb2 for the letters; with a figure, c44 for its colours and djvumake to join the two as
// one page (the mask's letters in a near-black foreground over the background).
Bytes EncodePage(const PageFiles& files) {
    const std::string maskDpi = std::to_string(kDpi), groundDpi = std::to_string(kDpi / kBackgroundStep);
    const std::string info =
        "INFO=" + std::to_string(kPageWidth) + "," + std::to_string(kPageHeight) + "," + std::to_string(kDpi);
    const std::vector<std::string> recipe{"cjb2", "-dpi", maskDpi, "-lossless", "c44", "-dpi", groundDpi,
                                          "djvuextract", "BG44", "djvumake", info, "FGbz=#1c1c1c"};
    // The recipe is the same for pages with and without a figure; the empty background among the
    // inputs is what tells them apart.
    return Encoded(recipe, {&files.mask, &files.background}, [&] {
        TempDir dir;
        const std::string d = dir.path();
        WriteBytes(d + "/mask.pbm", files.mask);
        RunEncoder({"cjb2", "-dpi", maskDpi, "-lossless", d + "/mask.pbm", d + "/mask.djvu"});
        // Without colours the output of cjb2 is already a complete page, and the joining steps are
        // not needed.
        if (files.background.empty()) return ReadDjvu(d + "/mask.djvu");
        WriteBytes(d + "/ground.ppm", files.background);
        RunEncoder({"c44", "-dpi", groundDpi, d + "/ground.ppm", d + "/ground.djvu"});
        // c44 writes a whole DjVu page, but djvumake wants the bare background data, so that chunk
        // is taken out first. The mask needs no such step, as it is passed on as a DjVu file.
        RunEncoder({"djvuextract", d + "/ground.djvu", "BG44=" + d + "/ground.iw4"});
        RunEncoder({"djvumake", d + "/page.djvu", info, "Sjbz=" + d + "/mask.djvu", "FGbz=#1c1c1c",
                    "BG44=" + d + "/ground.iw4"});
        return ReadDjvu(d + "/page.djvu");
    });
}

// --- The book ------------------------------------------------------------------------------

std::u16string AnchorName(int page_index) { return Utf8ToUtf16("page-" + std::to_string(page_index + 1)); }

// The page pixels that a phrase of a page's text covers (its first match), as the text layer
// has them: left, top, right, bottom.
bool FindPhrase(const TextPage& page, const std::u16string& phrase, std::array<int, 4>& box) {
    for (const TextBlock& block : page.blocks) {
        // Each object adds one code, so a position in this string is also an index into
        // block.objects. A phrase has to lie within one block. If none has it, box is left as it
        // was, and the callers use that to keep an earlier value.
        std::u16string text;
        for (const TextObject& o : block.objects) text.push_back(o.code);
        const size_t at = text.find(phrase);
        if (at == std::u16string::npos) continue;
        box = {32767, 32767, -32768, -32768};
        for (size_t i = at; i < at + phrase.size(); ++i) {
            const TextObject& o = block.objects[i];
            box = {std::min<int>(box[0], o.x), std::min<int>(box[1], o.y), std::max<int>(box[2], o.x + o.width),
                   std::max<int>(box[3], o.y + o.height)};
        }
        return true;
    }
    return false;
}

}  // namespace

Book PrintedSampleBook(int count) { return PrintedSampleBook(count, {}); }

Book PrintedSampleBook(int count, const std::vector<std::string>& opening) {
    // placeholder
    if (count < 1 || count > 999) throw std::invalid_argument("page count must be 1 to 999");
    const Typesetter type(kDpi);

    // The chapters after the title page, over again when more pages are asked for than the
    // text fills; the flow stops at the page count.
    Flow flow(type, static_cast<size_t>(count - 1));
    const std::vector<Chapter>& chapters = Chapters();
    // n goes on past the last chapter and wraps round for the text: n = 7 opens "Chapter 8" with
    // the text of index 2. Each round opens at least one page, so the loop ends.
    for (int n = 0; count > 1 && !flow.Full(); ++n) {
        const Chapter& chapter = chapters[n % chapters.size()];
        flow.OpenChapter(n, n + 1, chapter);
        if (n == 0)
            for (size_t i = 0; i < opening.size() && !flow.Full(); ++i) flow.Paragraph(opening[i]);
        for (size_t i = 0; i < chapter.paragraphs.size() && !flow.Full(); ++i) {
            flow.Paragraph(chapter.paragraphs[i]);
            // The figure is set only the first time through the chapters, so a book has at most
            // one however long it is.
            if (static_cast<int>(i) == chapter.figure_after && n < static_cast<int>(chapters.size())) flow.AddFigure();
        }
    }
    std::vector<LaidPage> pages = std::move(flow.Pages());
    // Cuts off what was opened past the limit. After the title page is put in front, pages[i] is
    // the page numbered i + 1.
    pages.resize(static_cast<size_t>(count - 1));
    pages.insert(pages.begin(), LaidPage{});

    // The title page: the title and the contents, each line a link to its chapter.
    LaidPage& title = pages[0];
    auto line = [&](const std::string& words, Style st, double y, int x = kLeft, int width = kTextWidth) {
        Piece p;
        p.setting = {words, st, width, 0};
        p.x = x;
        p.y = y;
        LayoutPtr layout = type.Layout(p.setting);
        const std::vector<LineBox> lines = Typesetter::Lines(layout.get());
        p.last = static_cast<int>(lines.size());
        title.pieces.push_back(p);
        // Returns the bottom of the text just placed, from which the next line is measured.
        return y + lines.back().bottom - lines.front().top;
    };
    Style big;
    big.points = 26;
    big.bold = true;
    big.align = PANGO_ALIGN_CENTER;
    double y = line("Notes on Paper", big, 420);
    Style sub;
    sub.points = 12;
    sub.italic = true;
    sub.align = PANGO_ALIGN_CENTER;
    y = line("How sheets are made, folded and read", sub, y + 40);
    Style head;
    head.points = 12;
    head.bold = true;
    y = line("Contents", head, y + 260);
    y += 40;
    std::vector<TocEntry> contents = {{1, u"Notes on Paper", AnchorName(0)}};
    Style entry;
    entry.points = 10.5;
    for (size_t i = 1; i < pages.size(); ++i) {
        // Goes by the pages that were kept, so a chapter whose opening page was cut off is not
        // listed.
        if (pages[i].chapter < 0) continue;
        const int n = pages[i].chapter;
        const std::string name = "Chapter " + std::to_string(n + 1) + ". " + chapters[n % chapters.size()].title;
        contents.push_back({2, Utf8ToUtf16(name), AnchorName(static_cast<int>(i))});
        // The entry is already in the contents list by now; only its printed line and link are
        // left out.
        if (y > kBottom - 80) continue;  // more chapters than the title page lists
        line(name, entry, y);
        Style right = entry;
        right.align = PANGO_ALIGN_RIGHT;
        y = line(std::to_string(i + 1), right, y);
        // The last piece is the page number, so the chapter's name is the one before it. Adding
        // another piece between the two calls would put the link on the wrong words.
        title.pieces[title.pieces.size() - 2].link_target = AnchorName(static_cast<int>(i));
    }

    // Page numbers at the foot of the text pages, kept out of the reflowed text.
    Style foot;
    foot.points = 9;
    foot.align = PANGO_ALIGN_CENTER;
    for (size_t i = 1; i < pages.size(); ++i) {
        Piece p;
        p.setting = {std::to_string(i + 1), foot, kTextWidth, 0};
        // The line's top is at 2070, below the 2010 where the flow stops, so the number cannot run
        // into the text.
        p.y = kFootBaseline - 40;
        p.last = 1;
        p.out_of_reflow = true;
        pages[i].pieces.push_back(p);
    }

    Book b;
    b.document_id = "7D2E5B90-31C4-4A6F-B8E2-59A1C0D3F4E7";
    TextLayer text;
    text.fonts = {Utf8ToUtf16(kFontName)};
    // The encoders run beside the drawing (Pango stays on this thread).
    std::deque<std::future<std::pair<Bytes, Bytes>>> encoding;
    std::vector<std::pair<Bytes, Bytes>> encoded;
    auto collect = [&](size_t keep) {
        // Takes results from the front, in the order the pages were queued, so encoded[i] belongs
        // to page i whichever task ends first. get() waits, and passes on an exception thrown by
        // the encoder.
        while (encoding.size() > keep) {
            encoded.push_back(encoding.front().get());
            encoding.pop_front();
        }
    };
    for (size_t i = 0; i < pages.size(); ++i) {
        TextPage tp;
        tp.page_number = static_cast<uint16_t>(i + 1);
        for (const Piece& p : pages[i].pieces) {
            tp.blocks.push_back(PieceText(type, p));
            if (!p.link_target.empty()) {
                const TextBlock& words = tp.blocks.back();
                std::array<int, 4> box = {32767, 32767, -32768, -32768};
                for (const TextObject& o : words.objects)
                    box = {std::min<int>(box[0], o.x), std::min<int>(box[1], o.y),
                           std::max<int>(box[2], o.x + o.width), std::max<int>(box[3], o.y + o.height)};
                // Starts where the chapter's name starts but runs to the right margin, so the page
                // number, a piece of its own, is covered by the same link.
                b.links.push_back({u"Contents", p.link_target, static_cast<int16_t>(box[0]), static_cast<int16_t>(box[1]),
                                   static_cast<int16_t>(kLeft + kTextWidth - box[0]),
                                   static_cast<int16_t>(box[3] - box[1]), kLinkTint, 0});
            }
        }
        for (const Figure& f : pages[i].figures) {
            TextBlock figure;
            TextObject o;
            // The figure enters the text layer as a single object with the figure's own box, after
            // the page's text.
            o.flags = 2;
            o.x = static_cast<int16_t>(f.x);
            o.y = static_cast<int16_t>(f.y);
            o.width = static_cast<int16_t>(f.width);
            o.height = static_cast<int16_t>(f.height);
            figure.objects.push_back(o);
            tp.blocks.push_back(figure);
        }
        text.pages.push_back(tp);
        // Waits until at most two pages are being encoded, so the one started next makes three.
        // This also limits how many drawn pages are held in memory.
        collect(kConcurrentEncoders - 1);
        // The capture is evaluated here, before the task starts, so the drawing is done on this
        // thread and the task gets only finished bytes. The covers below are made the same way.
        encoding.push_back(std::async(std::launch::async, [files = DrawPage(type, pages[i])] {
            return std::make_pair(EncodePage(files), Photo(files.thumbnail));
        }));
        // Anchors count pages from 0, as the notes further down do, while the text layer's
        // page_number counts from 1.
        b.anchors.push_back({AnchorName(static_cast<int>(i)), 0, 0, static_cast<int16_t>(i)});
    }
    auto front = std::async(std::launch::async, [ppm = Cover(true)] { return CoverPhoto(ppm); });
    auto back = std::async(std::launch::async, [ppm = Cover(false)] { return CoverPhoto(ppm); });
    collect(0);
    for (size_t i = 0; i < pages.size(); ++i) {
        Page page;
        page.djvu = std::move(encoded[i].first);
        page.thumbnail = std::move(encoded[i].second);
        page.width = kPageWidth;
        page.height = kPageHeight;
        b.pages.push_back(std::move(page));
    }
    b.cover_flag = true;
    b.covers[0] = front.get();
    b.covers[2] = back.get();  // the back cover's slot: the reader reads it from 2, else 5
    for (int i = 0; i < 3; ++i) b.textures[i] = MakeDjvuPage(32, 400, PageKind::kGrey, static_cast<uint32_t>(70 + i));
    // Copied and not moved, since the notes below still search text.pages.
    b.text = text;
    b.contents = contents;
    b.default_view = {1, kPageWidth, kPageHeight, 0x81, 1, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0};
    b.metadata_xml = MetadataXml("Notes on Paper", "Fixture writer");
    b.start_pages = {{1, 1}};
    // Read before, up to the first chapter: a local copy opens there (a copy on a web server
    // opens at its front cover, since a server's record is not this reader's).
    b.reading_time = {1, 1767225600, 600, static_cast<int16_t>(std::min(1, count - 1)), true};

    // One note of each kind, on the text they are about.
    Annotations a;
    // Index 1 is the first page after the title; a book of one page falls back to index 0.
    const size_t body = std::min<size_t>(1, pages.size() - 1);
    const TextPage& first = text.pages[body];
    // A book of one page marks its title instead.
    std::array<int, 4> box = {kLeft, kTop, kLeft + kTextWidth, kTop + 50};
    if (!FindPhrase(first, u"Paper begins as something else.", box)) FindPhrase(first, u"Notes on Paper", box);
    // The pen stroke is a level line through the middle of the box, from its left edge to its
    // right.
    const int16_t mid = static_cast<int16_t>((box[1] + box[3]) / 2);
    a.light_pens.push_back({static_cast<uint16_t>(body), {{static_cast<int16_t>(box[0]), mid}, {static_cast<int16_t>(box[2]), mid}}, 1.0f, 0x0000FFFF, 10});
    if (!FindPhrase(first, u"The water matters as much as the fibre.", box))
        FindPhrase(first, u"How sheets are made, folded and read", box);
    a.lines.push_back({static_cast<uint16_t>(body), static_cast<int16_t>(box[0]), static_cast<int16_t>(box[3] - 4),
                       static_cast<int16_t>(box[2]), static_cast<int16_t>(box[3] - 4), 1.0f, 0x00C03010, 1});
    Memo memo;
    memo.page = static_cast<uint16_t>(body);
    memo.text = u"Rag paper outlasts wood pulp: see the third paragraph.";
    memo.x = 900;
    // Ends at 130 + 90 = 220, above kTop, so the memo lies in the upper margin and hides no text.
    memo.y = 130;
    memo.width = 420;
    memo.height = 90;
    memo.font_height = 12;
    memo.colour = 0x0080FFFF;
    a.memos.push_back(memo);
    // A book too short to reach the figure keeps the first text page here, and the ring is then
    // placed by a frame of a figure's size at the top of the text area.
    size_t figure_page = body;
    for (size_t i = 0; i < pages.size(); ++i)
        if (!pages[i].figures.empty()) figure_page = i;
    const Figure f = pages[figure_page].figures.empty() ? Figure{kLeft, kTop, kTextWidth, kFigureHeight}
                                                        : pages[figure_page].figures.front();
    Stroke ring{static_cast<uint16_t>(figure_page), {}, 1.0f, 0x000000FF, 6};
    for (int k = 0; k <= 24; ++k) {  // a loose hand-drawn ring around the last panel
        // Twenty-two steps make a full turn, so 25 points go two steps past the start and the ends
        // overlap. For a figure 1120 by 600 at x = 190 the centre is x = 1103 and 442 below the
        // figure's top, the middle of the panel numbered 1.
        const double t = k * 2 * M_PI / 22;
        ring.points.push_back({static_cast<int16_t>(f.x + f.width - 90 - (f.width - 180) / 8 + 150 * std::cos(t)),
                               static_cast<int16_t>(f.y + 90 + 3 * (f.height - 130) / 4 + 110 * std::sin(t))});
    }
    a.scribbles.push_back(ring);
    Bookmark mark;
    mark.page = static_cast<uint16_t>(figure_page);
    mark.text = u"Figure 1";
    mark.rect = {0, 0, 40, 40};
    mark.colour = 0x00FF8000;
    mark.value = 1;
    mark.position = 1;
    a.bookmarks.push_back(mark);
    b.annotations = a;
    return b;
}

}  // namespace kvrfixture
