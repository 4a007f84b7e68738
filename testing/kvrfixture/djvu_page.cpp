/*
 * Draws test pictures from a seed and turns them into DjVu pages with command-line encoders. Draw
 * paints a Canvas, MakeNetpbm serialises it as a netpbm file, and MakeDjvuPage passes that file
 * through c44 or cjb2 in a temporary folder. Results go through two caches: a map in this process,
 * guarded by a mutex, and behind it Encoded, which may keep them on disk. Both rely on the drawing
 * being a pure function of size, kind and seed. MakeBlankDjvuPage skips the drawing and the map
 * and has djvumake write a page from its measures alone.
 */
#include "testing/kvrfixture/djvu_page.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/encoded_cache.h"

namespace kvrfixture {

namespace {

// 5 x 7 block digits, one string of 35 cells per digit.
const char* const kDigits[10] = {
    " ### "
    "#   #"
    "#  ##"
    "# # #"
    "##  #"
    "#   #"
    " ### ",
    "  #  "
    " ##  "
    "  #  "
    "  #  "
    "  #  "
    "  #  "
    " ### ",
    " ### "
    "#   #"
    "    #"
    "   # "
    "  #  "
    " #   "
    "#####",
    "#####"
    "   # "
    "  #  "
    "   # "
    "    #"
    "#   #"
    " ### ",
    "   # "
    "  ## "
    " # # "
    "#  # "
    "#####"
    "   # "
    "   # ",
    "#####"
    "#    "
    "#### "
    "    #"
    "    #"
    "#   #"
    " ### ",
    "  ## "
    " #   "
    "#    "
    "#### "
    "#   #"
    "#   #"
    " ### ",
    "#####"
    "    #"
    "   # "
    "  #  "
    " #   "
    " #   "
    " #   ",
    " ### "
    "#   #"
    "#   #"
    " ### "
    "#   #"
    "#   #"
    " ### ",
    " ### "
    "#   #"
    "#   #"
    " ####"
    "    #"
    "   # "
    " ##  ",
};

struct Rgb {
    uint8_t r, g, b;
};

// A white picture stored row by row. Shapes may reach over the edges, because Set drops pixels
// outside and Fill clips its rectangle first.
class Canvas {
public:
    Canvas(int w, int h) : m_w(w), m_h(h), m_px(static_cast<size_t>(w) * h, {255, 255, 255}) {}
    void Set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < m_w && y < m_h) m_px[static_cast<size_t>(y) * m_w + x] = c;
    }
    // Unlike Set this does not check its arguments, so x and y must lie inside the picture.
    Rgb Get(int x, int y) const { return m_px[static_cast<size_t>(y) * m_w + x]; }
    void Fill(int x0, int y0, int w, int h, Rgb c) {
        for (int y = std::max(0, y0); y < std::min(m_h, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(m_w, x0 + w); ++x) Set(x, y, c);
    }
    void Disc(int cx, int cy, int r, Rgb c) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y, c);
    }
    // Draws n % 10000 centred and without leading zeros, so 10007 shows as 7. The number takes at
    // most about three fifths of the width and a third of the height, unless the cell is already
    // at its minimum of one pixel.
    void Number(uint32_t n, Rgb c) {
        std::string text = std::to_string(n % 10000);
        // A digit is 5 cells wide plus a gap of 1, and the last gap is dropped: 4 digits make 23
        // columns. On 600 x 800 pixels the cell is min(360 / 23, 266 / 7) = 15, so the number is
        // 345 x 105 pixels and starts at (127, 347).
        const int cols = static_cast<int>(text.size()) * 6 - 1;
        const int cell = std::max(1, std::min(m_w * 3 / 5 / cols, m_h / 3 / 7));
        const int x0 = (m_w - cols * cell) / 2, y0 = (m_h - 7 * cell) / 2;
        for (size_t d = 0; d < text.size(); ++d) {
            const char* glyph = kDigits[text[d] - '0'];
            for (int r = 0; r < 7; ++r)
                for (int col = 0; col < 5; ++col)
                    if (glyph[r * 5 + col] == '#')
                        Fill(x0 + (static_cast<int>(d) * 6 + col) * cell, y0 + r * cell, cell, cell,
                             c);
        }
    }
    int w() const { return m_w; }
    int h() const { return m_h; }

private:
    int m_w, m_h;
    std::vector<Rgb> m_px;
};

// A linear congruential step that wraps at 32 bits. The low 8 bits are dropped because they repeat
// with short periods, which leaves a value of 24 bits.
uint32_t NextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

Canvas Draw(int w, int h, PageKind kind, uint32_t seed) {
    Canvas c(w, h);
    // The multiplication moves neighbouring seeds far apart. Changing it, or the order of the
    // NextRandom calls, changes the pictures.
    uint32_t rnd = seed * 2654435761u + 1;
    if (kind == PageKind::kBilevel) {
        // Lines of "words" above and below the number, as on a printed page.
        const int line = std::max(3, h / 30), margin = std::max(1, w / 12);
        // For h = 300 and w = 240, line is 10 and margin 20: rows start at 20, 40, 60 and 80,
        // those from 100 to 200 are left out, and 220, 240 and 260 follow.
        for (int y = margin; y + line <= h - margin; y += 2 * line) {
            if (y + 2 * line > h / 3 && y < 2 * h / 3 + line) continue;  // room for the number
            for (int x = margin; x < w - margin;) {
                // A word is 1 to just under 5 line heights long, and the last one is cut at the
                // margin. x grows by at least two line heights a turn, so the loop ends.
                int word = line + static_cast<int>(NextRandom(rnd) % (4 * line));
                c.Fill(x, y, std::min(word, w - margin - x), line, {0, 0, 0});
                x += word + line;
            }
        }
        c.Number(seed, {0, 0, 0});
        return c;
    }
    // Wraps to a byte: seed 6 gives 282, kept as 26, and so a blue value of 113.
    const uint8_t hue = static_cast<uint8_t>(seed * 47);
    // Red runs from 160 to at most 254 across and green from 180 to at most 254 down, which keeps
    // the background light behind the dark number.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.Set(x, y,
                  {static_cast<uint8_t>(160 + 95 * x / std::max(1, w)),
                   static_cast<uint8_t>(180 + 75 * y / std::max(1, h)),
                   static_cast<uint8_t>(hue / 2 + 100)});
    for (int i = 0; i < 5; ++i) {
        // Braces evaluate their items from left to right, so the three random calls give the same
        // colour with any compiler.
        Rgb col = {static_cast<uint8_t>(NextRandom(rnd)), static_cast<uint8_t>(NextRandom(rnd)),
                   static_cast<uint8_t>(NextRandom(rnd))};
        int x = static_cast<int>(NextRandom(rnd) % std::max(1, w));
        int y = static_cast<int>(NextRandom(rnd) % std::max(1, h));
        int r = 1 + static_cast<int>(NextRandom(rnd) % std::max(1, std::min(w, h) / 6));
        if (i % 2)
            c.Disc(x, y, r, col);
        else
            c.Fill(x - r, y - r, 2 * r, r, col);
    }
    // Drawn last so that no shape covers it.
    c.Number(seed, {30, 30, 90});
    return c;
}

}  // namespace

Bytes MakeNetpbm(int w, int h, PageKind kind, uint32_t seed) {
    if (w <= 0 || h <= 0 || w > 20000 || h > 20000) throw std::invalid_argument("bad page size");
    Canvas c = Draw(w, h, kind, seed);
    std::ostringstream head;
    Bytes out;
    // The weights add up to 1000, so white stays 255 and the result fits a byte; pure red gives
    // 76.
    auto luma = [](Rgb p) {
        return static_cast<uint8_t>((p.r * 299 + p.g * 587 + p.b * 114) / 1000);
    };
    switch (kind) {
        case PageKind::kColour:
            head << "P6\n" << w << ' ' << h << "\n255\n";
            break;
        case PageKind::kGrey:
            head << "P5\n" << w << ' ' << h << "\n255\n";
            break;
        case PageKind::kBilevel:
            head << "P4\n" << w << ' ' << h << "\n";
            break;
    }
    std::string hs = head.str();
    out.assign(hs.begin(), hs.end());
    for (int y = 0; y < h; ++y) {
        if (kind == PageKind::kBilevel) {
            // P4 rows are padded to whole bytes, a set bit is black and the leftmost pixel is the
            // highest bit. With w = 10 a row has 2 bytes, and x = 9 sets 0x40 in the second.
            Bytes row((w + 7) / 8, 0);
            for (int x = 0; x < w; ++x)
                if (luma(c.Get(x, y)) < 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            out.insert(out.end(), row.begin(), row.end());
            continue;
        }
        for (int x = 0; x < w; ++x) {
            Rgb p = c.Get(x, y);
            if (kind == PageKind::kGrey) {
                out.push_back(luma(p));
            } else {
                out.push_back(p.r);
                out.push_back(p.g);
                out.push_back(p.b);
            }
        }
    }
    return out;
}

Bytes MakeBlankDjvuPage(int width, int height, int dpi) {
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) throw std::invalid_argument("bad page size");
    const std::string info = "INFO=" + std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(dpi);
    // The info string holds width, height and dpi, as in "INFO=600,800,300", and djvumake is given
    // no input file, so the recipe alone identifies the page.
    return Encoded({"djvumake", info}, {}, [&] {
        TempDir dir;
        const std::string out = dir.path() + "/blank.djvu";
        ProgramResult r = RunProgram({"djvumake", out, info});
        if (r.exit_code != 0) throw std::runtime_error("djvumake failed: " + r.output);
        std::ifstream f(out, std::ios::binary);
        Bytes djvu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (djvu.size() < 16) throw std::runtime_error("djvumake wrote no image");
        return djvu;
    });
}

Bytes MakeDjvuPage(int w, int h, PageKind kind, uint32_t seed) {
    using Key = std::tuple<int, int, int, uint32_t>;
    static std::mutex mutex;
    static std::map<Key, Bytes> cache;
    const Key key{w, h, static_cast<int>(kind), seed};
    {
        // The lock covers only the lookup, so other threads are not held up while an encoder runs.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }

    const Bytes picture = MakeNetpbm(w, h, kind, seed);
    const std::string name = kind == PageKind::kColour ? "/page.ppm" : kind == PageKind::kGrey ? "/page.pgm" : "/page.pbm";
    const std::string tool = kind == PageKind::kBilevel ? "cjb2" : "c44";
    // The recipe names the file without its folder: the temporary path differs from run to run and
    // would keep a stored result from being found again.
    Bytes djvu = Encoded({tool, name}, {&picture}, [&] {
        TempDir dir;
        const std::string in = dir.path() + name;
        const std::string out = dir.path() + "/page.djvu";
        {
            std::ofstream f(in, std::ios::binary);
            f.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
            if (!f) throw std::runtime_error("cannot write " + in);
        }
        ProgramResult r = RunProgram({tool, in, out});
        if (r.exit_code != 0) throw std::runtime_error(tool + " failed: " + r.output);
        std::ifstream f(out, std::ios::binary);
        Bytes made((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (made.size() < 16) throw std::runtime_error(tool + " wrote no image");
        return made;
    });

    std::lock_guard<std::mutex> lock(mutex);
    // Two threads may have encoded the same key meanwhile; emplace keeps the first entry, and each
    // caller returns its own copy.
    cache.emplace(key, djvu);
    return djvu;
}

}  // namespace kvrfixture
