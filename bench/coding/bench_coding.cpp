// Throughput of the Huffman stream coder against zlib's Huffman-only deflate and its inflate,
// on the same data in the same run. Prints BENCH lines (MB/s of source data, best of runs).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "coding/huffman_decoder.h"
#include "coding/huffman_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like data: words drawn from a Zipf-shaped vocabulary, with spaces and line breaks.
Bytes MakeText(size_t size) {
    // The fixed seed gives the same text on each run with the same standard library, so figures
    // from different runs can be compared.
    std::mt19937 rng(42);
    std::vector<std::string> words;
    const char* letters = "etaoinshrdlcumwfgypbvkjxqz";
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        const int len = 1 + static_cast<int>(rng() % 9);
        // Taking the smaller of two draws favours the front of the string: index 0 comes up with
        // chance 51/676, about 7.5%, and index 25 with 1/676, about 0.15%. This uneven letter use
        // is what gives a Huffman coder something to shorten.
        for (int k = 0; k < len; ++k) w += letters[std::min<unsigned>(rng() % 26, rng() % 26)];
        words.push_back(w);
    }
    std::vector<double> weights;
    // Word i gets weight 1/(i+1), so the first word is drawn twice as often as the second and 5000
    // times as often as the last.
    for (int i = 0; i < 5000; ++i) weights.push_back(1.0 / (i + 1));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    Bytes out;
    // The loop can overshoot: from size - 1 bytes, a nine-letter word and its separator bring it
    // to size + 9. The 16 spare bytes cover that, so the buffer is not reallocated.
    out.reserve(size + 16);
    while (out.size() < size) {
        const std::string& w = words[pick(rng)];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    // Cuts the overshoot, in the middle of a word if need be, so the result is exactly `size`
    // bytes.
    out.resize(size);
    return out;
}

// Binary-like data: skewed byte values, as in image or table data.
Bytes MakeSkewed(size_t size) {
    std::mt19937 rng(7);
    std::geometric_distribution<int> geo(0.05);
    Bytes out(size);
    // With p = 0.05 the mean is 19 and about 5% of the values are 0. The modulo wraps the rare
    // draws of 256 or more, about two in a million, back into a byte.
    for (auto& b : out) b = static_cast<uint8_t>(geo(rng) % 256);
    return out;
}

// Keeps the shortest run because interference from the rest of the system only lengthens one.
// `runs` must be at least 1, or the starting value of 1e30 comes back as the result.
double BestSeconds(int runs, const std::function<void()>& job) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        job();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

// Z_HUFFMAN_ONLY switches off string matching, so zlib does entropy coding alone and the
// comparison is like for like. The buffer has deflateBound bytes, which lets a single Z_FINISH
// call complete the stream; anything short of Z_STREAM_END aborts.
Bytes ZlibHuffmanOnly(const Bytes& in) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY) != Z_OK)
        std::abort();
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// `out` must already have room for the whole decoded data, since it is neither grown here nor
// trimmed to the decoded length. A stream that does not end within this one call aborts.
void ZlibInflate(const Bytes& in, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    inflateEnd(&z);
}

[[noreturn]] void Fail(const std::string& why) {
    std::printf("bench: bench_coding could not measure: %s\n", why.c_str());
    std::exit(1);
}

// A file of this run under $TMPDIR (else /tmp).
std::string TempPath() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench_coding-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) Fail("no temporary file under " + std::string(base && *base ? base : "/tmp"));
    // Only the name is needed, as the encoder is given a path. The empty file stays behind to keep
    // the name taken, and the caller has to remove it.
    close(fd);
    return buf.data();
}

// The ratio is value over ref, so 300 against 200 prints 1.500. Above 1 is better for the speed
// lines, below 1 for the size line.
void Line(const std::string& name, double value, const char* unit, double ref) {
    std::printf("BENCH %s %.1f %s ref=%.1f ratio=%.3f\n", name.c_str(), value, unit, ref,
                value / ref);
}

void Run(const std::string& label, const Bytes& data) {
    // Megabytes here are 10^6 bytes: the 32 MiB input counts as 33.55 MB.
    const double mb = static_cast<double>(data.size()) / 1e6;
    const int runs = 5;
    CMemoryFile input(static_cast<int>(data.size()));
    input.Write(data.data(), static_cast<unsigned>(data.size()));

    // The encoder writes a file of its own: a temporary one, read back for the decode timings
    // and written again by each timed encode (the page cache keeps the disk out of it).
    const std::string path = TempPath();
    // This first encode is not timed; it produces the stream that the decode timings read and that
    // the size line measures.
    if (CWinMemEncoder().Encode(&input, path) != 0) Fail("the encoder could not write " + path);
    std::ifstream f(path, std::ios::binary);
    const Bytes stream{std::istreambuf_iterator<char>(f), {}};

    CWinMemEncoder encoder;
    const double encode = BestSeconds(runs, [&] {
        if (encoder.Encode(&input, path) != 0) Fail("the encoder could not write " + path);
    });
    std::remove(path.c_str());
    // Each run overwrites zstream, and the last result feeds both the inflate timing and the size
    // line.
    Bytes zstream;
    const double zencode = BestSeconds(runs, [&] { zstream = ZlibHuffmanOnly(data); });

    CMemoryFile streamFile(static_cast<int>(stream.size()));
    streamFile.Write(stream.data(), static_cast<unsigned>(stream.size()));
    CMemoryFile output(static_cast<int>(data.size()));
    CWinMemDecoderMem decoder;
    // Nothing here rewinds the two memory files between runs, so the timings are comparable only
    // as long as each Decode starts at the beginning of both.
    const double decode = BestSeconds(runs, [&] {
        if (decoder.Decode(&streamFile, &output) != 0) std::abort();
    });
    // Checked outside the timed job, so the comparison adds nothing to the decode figure; a
    // mismatch aborts before a line is printed.
    if (!std::equal(data.begin(), data.end(), output.GetMemoryPointer())) std::abort();
    Bytes zout(data.size());
    const double zdecode = BestSeconds(runs, [&] { ZlibInflate(zstream, zout); });
    if (zout != data) std::abort();

    Line("huffman_encode_" + label, mb / encode, "MB/s", mb / zencode);
    Line("huffman_decode_" + label, mb / decode, "MB/s", mb / zdecode);
    Line("huffman_size_" + label, 100.0 * stream.size() / data.size(), "%",
         100.0 * zstream.size() / data.size());
}

}  // namespace

int main() {
    const size_t size = 32u << 20;
    Run("text", MakeText(size));
    Run("skewed", MakeSkewed(size));
    return 0;
}
