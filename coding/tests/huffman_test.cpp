#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "coding/huffman_decoder.h"
#include "coding/huffman_encoder.h"
#include "coding/tests/test_files.h"

using namespace coding_test;

namespace {

const Bytes kMagic = ToBytes("tarnquile1");

// Writes fields most significant bit first, as the stream does; for crafted streams.
class BitWriter {
public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1);
    }
    void PutBits(const std::string& bits) {
        for (char c : bits)
            if (c != ' ') PutBit(c == '1');
    }
    Bytes Finish() {
        Bytes out = m_bytes;
        if (m_count) out.push_back(static_cast<uint8_t>(m_acc << (8 - m_count)));
        return out;
    }

private:
    void PutBit(bool b) {
        m_acc = static_cast<uint8_t>((m_acc << 1) | b);
        if (++m_count == 8) {
            m_bytes.push_back(m_acc);
            m_count = 0;
            m_acc = 0;
        }
    }
    Bytes m_bytes;
    uint8_t m_acc = 0;
    int m_count = 0;
};

Bytes WithHeader(uint32_t length, const Bytes& bits) {
    Bytes s = kMagic;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(length >> (8 * i)));
    s.insert(s.end(), bits.begin(), bits.end());
    return s;
}

class HuffmanTest : public ::testing::Test {
protected:
    Bytes Encode(const Bytes& data) {
        CMemoryFile in = MakeMemoryFile(data);
        const std::string path = dir / "stream.bin";
        EXPECT_EQ(CWinMemEncoder().Encode(&in, path, "unused"), 0);
        EXPECT_EQ(in.GetPosition(), 0u);
        return ReadFile(path);
    }

    // Decodes through the memory decoder; nullopt-like: {-1, {}} on failure.
    std::pair<int, Bytes> DecodeMem(const Bytes& stream, int capacity) {
        CMemoryFile in = MakeMemoryFile(stream);
        CMemoryFile out(capacity);
        const int r = CWinMemDecoderMem().Decode(&in, &out);
        EXPECT_EQ(out.GetPosition(), 0u);
        return {r, Contents(out)};
    }

    std::pair<int, Bytes> DecodeFile(const Bytes& stream, int capacity) {
        const std::string path = dir / "decode-in.bin";
        WriteFile(path, stream);
        CMemoryFile out(capacity);
        const int r = CWinDecoderMem().Decode(path, &out);
        return {r, Contents(out)};
    }

    // Every decoder, with and without the magic and length, gives back `data`.
    void ExpectRoundTrip(const Bytes& data, const std::string& what) {
        SCOPED_TRACE(what);
        const Bytes stream = Encode(data);
        ASSERT_GE(stream.size(), 14u);
        const int cap = static_cast<int>(data.size());
        EXPECT_EQ(DecodeMem(stream, cap), std::make_pair(0, data));
        EXPECT_EQ(DecodeFile(stream, cap), std::make_pair(0, data));
        if (!data.empty()) {
            const Bytes bare(stream.begin() + 14, stream.end());
            EXPECT_EQ(DecodeMem(bare, cap), std::make_pair(0, data));
            EXPECT_EQ(DecodeFile(bare, cap), std::make_pair(0, data));
        }
        CMemoryFile in = MakeMemoryFile(stream);
        EXPECT_EQ(CWinMemDecoderMem().GetOriginalSize(&in), static_cast<int>(data.size()));
    }

    TempDir dir;
};

Bytes Random(size_t n, uint32_t seed, bool skewed) {
    std::mt19937 rng(seed);
    std::geometric_distribution<int> geo(0.08);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(skewed ? geo(rng) % 256 : rng() % 256);
    return b;
}

// Fibonacci weights make the deepest possible tree: codes longer than 32 bits.
Bytes FibonacciWeighted() {
    Bytes b;
    uint64_t f1 = 1, f2 = 1;
    for (int s = 0; s < 34; ++s) {
        b.insert(b.end(), f1, static_cast<uint8_t>(s));
        const uint64_t next = f1 + f2;
        f1 = f2;
        f2 = next;
    }
    return b;
}

}  // namespace

TEST_F(HuffmanTest, GoldenStreams) {
    EXPECT_EQ(Hex(Encode({})), "74 61 72 6e 71 75 69 6c 65 31 00 00 00 00");
    // "A" ties with the end symbol; either code assignment is a valid stream.
    const std::string a = Hex(Encode(ToBytes("A")));
    EXPECT_TRUE(a == "74 61 72 6e 71 75 69 6c 65 31 01 00 00 00 01 04 08 08" ||
                a == "74 61 72 6e 71 75 69 6c 65 31 01 00 00 00 01 04 00 14")
        << a;
    EXPECT_EQ(Hex(Encode(ToBytes("AAAAAABBBBCC"))),
              "74 61 72 6e 71 75 69 6c 65 31 0c 00 00 00 09 05 09 0c 08 20 48 27 f8 02 4c");
}

TEST_F(HuffmanTest, GoldenStreamsDecode) {
    for (const Bytes& bits : {Bytes{0x01, 0x04, 0x08, 0x08}, Bytes{0x01, 0x04, 0x00, 0x14}}) {
        EXPECT_EQ(DecodeMem(WithHeader(1, bits), 1), std::make_pair(0, ToBytes("A"))) << Hex(bits);
    }
}

TEST_F(HuffmanTest, SymbolSetForm) {
    // 31 distinct values use the list (first bit 0), 32 the presence map (first bit 1).
    Bytes list, map;
    for (int i = 0; i < 31; ++i) list.push_back(static_cast<uint8_t>(i * 7));
    map = list;
    map.push_back(255);
    EXPECT_EQ(Encode(list)[14] & 0x80, 0);
    EXPECT_EQ(Encode(map)[14] & 0x80, 0x80);
    ExpectRoundTrip(list, "31 distinct");
    ExpectRoundTrip(map, "32 distinct");
}

TEST_F(HuffmanTest, RoundTrips) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    ExpectRoundTrip({}, "empty");
    ExpectRoundTrip({0x00}, "one byte");
    ExpectRoundTrip(all, "all 256 values");
    ExpectRoundTrip(Bytes(5000, 'q'), "one value repeated");
    ExpectRoundTrip(Random(200000, 1, false), "uniform random");
    ExpectRoundTrip(Random(200000, 2, true), "skewed random");
    ExpectRoundTrip(ProjectSources(), "project sources");
    const Bytes djvu = DjvuPage(dir);
    ASSERT_FALSE(djvu.empty()) << "c44 (djvulibre-bin) made no page";
    ExpectRoundTrip(djvu, "DjVu page");
}

TEST_F(HuffmanTest, CodesLongerThan32Bits) {
    const Bytes data = FibonacciWeighted();
    const Bytes stream = Encode(data);
    // 34 values make the presence map (bits 0 to 256 of the stream); symbol 0, the rarest,
    // sits 33 or more levels deep, so its entry (bit 257) takes the 8-bit length form.
    ASSERT_GT(stream.size(), 47u);
    EXPECT_EQ(stream[14] & 0x80, 0x80);
    EXPECT_EQ(stream[14 + 257 / 8] & (0x80 >> (257 % 8)), 0x80 >> (257 % 8));
    ExpectRoundTrip(data, "fibonacci weights");
}

TEST_F(HuffmanTest, CraftedLongCodeDecodes) {
    // 'x' = "1", end symbol = 199 zeros and a 1: 8-bit length form, far past any table.
    BitWriter w;
    w.Put(0, 1);
    w.Put(0, 5);
    w.Put('x', 8);
    w.Put(0, 1), w.Put(0, 5), w.PutBits("1");
    w.Put(1, 1), w.Put(199, 8), w.PutBits(std::string(199, '0') + "1");
    w.PutBits("11"), w.PutBits(std::string(199, '0') + "1");
    EXPECT_EQ(DecodeMem(WithHeader(2, w.Finish()), 2), std::make_pair(0, ToBytes("xx")));
}

TEST_F(HuffmanTest, CraftedBadTablesFail) {
    struct Case {
        const char* what;
        std::string table;  // after the symbol set {'a', 'b'}
        std::string data;
    } cases[] = {
        {"prefix of another code", "0 00001 01  0 00000 0  0 00001 00", "01"},
        {"same code twice", "0 00000 1  0 00000 1  0 00000 0", "10"},
        {"code through a leaf", "0 00000 1  0 00001 10  0 00000 0", "10"},
        {"missing branch reached", "0 00001 11  0 00001 10  0 00001 01", "0011"},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Put(0, 1), w.Put(1, 5), w.Put('a', 8), w.Put('b', 8);
        w.PutBits(c.table + c.data);
        EXPECT_EQ(DecodeMem(w.Finish(), 16).first, -1) << c.what;
    }
    // The symbol list must be ascending: the same stream decodes only in that order.
    for (bool ascending : {true, false}) {
        BitWriter w;
        w.Put(0, 1), w.Put(1, 5);
        w.Put(ascending ? 'a' : 'b', 8), w.Put(ascending ? 'b' : 'a', 8);
        w.PutBits("0 00000 1  0 00001 01  0 00001 00");  // codes 1, 01 and 00 (end)
        w.PutBits("1 01 00");
        const auto [r, out] = DecodeMem(w.Finish(), 16);
        EXPECT_EQ(r, ascending ? 0 : -1);
        if (ascending) {
            EXPECT_EQ(out, ToBytes("ab"));
        }
    }
}

TEST_F(HuffmanTest, TruncatedStreamsFail) {
    const Bytes data = ToBytes("the quick brown fox jumps over the lazy dog, again and again");
    const Bytes stream = Encode(data);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        const Bytes part(stream.begin(), stream.begin() + cut);
        EXPECT_EQ(DecodeMem(part, 1000).first, -1) << "cut at " << cut;
        EXPECT_EQ(DecodeFile(part, 1000).first, -1) << "cut at " << cut;
        if (cut > 14) {
            const Bytes bare(stream.begin() + 14, stream.begin() + cut);
            EXPECT_EQ(DecodeMem(bare, 1000).first, -1) << "bare cut at " << cut;
        }
    }
}

TEST_F(HuffmanTest, CorruptedStreamsNeverBreakTheContract) {
    const Bytes data = Random(3000, 7, true);
    const Bytes stream = Encode(data);
    for (size_t bit = 0; bit < stream.size() * 8; bit += 3) {
        Bytes bad = stream;
        bad[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        const auto [r, out] = DecodeMem(bad, 4000);
        // Either refused, or exactly the recorded length came out.
        if (r == 0) {
            EXPECT_EQ(out.size(), bad[10] | bad[11] << 8 | bad[12] << 16 | bad[13] << 24);
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST_F(HuffmanTest, OutputCapacityIsRespected) {
    const Bytes data = Random(10000, 3, true);
    const Bytes stream = Encode(data);
    EXPECT_EQ(DecodeMem(stream, 9999).first, -1);
    EXPECT_EQ(DecodeMem(Bytes(stream.begin() + 14, stream.end()), 9999).first, -1);
    EXPECT_EQ(DecodeMem(Bytes(stream.begin() + 14, stream.end()), 0).first, -1);
    EXPECT_EQ(DecodeFile(stream, 100).first, -1);
    // A recorded length that disagrees with the data is a corrupt stream.
    Bytes longer = stream;
    longer[10] ^= 1;
    EXPECT_EQ(DecodeMem(longer, 20000).first, -1);
}

// Asking for the size first must not change what Decode reads, on either decoder.
TEST_F(HuffmanTest, QueriesDoNotDependOnOrder) {
    const Bytes data = ToBytes("order matters not at all, order matters not");
    const Bytes stream = Encode(data);
    const std::string path = dir / "s.bin";
    WriteFile(path, stream);

    CWinDecoderMem fileDecoder;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fileDecoder.GetOriginalSize(f), data.size());
    EXPECT_EQ(fileDecoder.GetOriginalSize(f), data.size());
    CMemoryFile out(100);
    EXPECT_EQ(fileDecoder.Decode(f, &out), 0);
    EXPECT_EQ(Contents(out), data);
    std::fclose(f);
    EXPECT_EQ(fileDecoder.GetOriginalSize(path), data.size());
    EXPECT_EQ(fileDecoder.GetOriginalSize(dir / "missing"), 0xFFFFFFFFu);
    EXPECT_EQ(fileDecoder.Decode(dir / "missing", &out), -1);

    CWinMemDecoderMem memDecoder;
    CMemoryFile in = MakeMemoryFile(stream);
    EXPECT_EQ(memDecoder.GetOriginalSize(&in), static_cast<int>(data.size()));
    EXPECT_EQ(in.GetPosition(), 14u);
    EXPECT_EQ(memDecoder.GetOriginalSize(&in), static_cast<int>(data.size()));
    CMemoryFile out2(100);
    EXPECT_EQ(memDecoder.Decode(&in, &out2), 0);
    EXPECT_EQ(Contents(out2), data);

    CMemoryFile bare = MakeMemoryFile(Bytes(stream.begin() + 14, stream.end()));
    bare.Seek(5, 0);
    EXPECT_EQ(memDecoder.GetOriginalSize(&bare), 0);
    EXPECT_EQ(bare.GetPosition(), 0u);
}

TEST_F(HuffmanTest, DecoderObjectsAreReusable) {
    CWinMemDecoderMem decoder;
    for (const Bytes& data : {Random(3000, 4, true), ToBytes("short"), Random(500, 5, false)}) {
        CMemoryFile in = MakeMemoryFile(Encode(data));
        CMemoryFile out(5000);
        EXPECT_EQ(decoder.Decode(&in, &out), 0);
        EXPECT_EQ(Contents(out), data);
    }
}

TEST_F(HuffmanTest, EncodeFailuresReturnMinusOne) {
    CMemoryFile in = MakeMemoryFile(ToBytes("data"));
    CWinMemEncoder encoder;
    EXPECT_EQ(encoder.Encode(&in, dir / "no-such-folder/out.bin"), -1);
    if (std::filesystem::is_character_file("/dev/full")) {
        EXPECT_EQ(encoder.Encode(&in, "/dev/full"), -1);  // a full disk is not a written stream
    }
    EXPECT_EQ(encoder.Encode(nullptr, dir / "x.bin"), -1);
    // A failed run leaves nothing behind in the encoder: the next stream is the fresh one.
    ASSERT_EQ(encoder.Encode(&in, dir / "again.bin"), 0);
    EXPECT_EQ(ReadFile(dir / "again.bin"), Encode(ToBytes("data")));
    CMemoryFile out(10);
    EXPECT_EQ(CWinMemDecoderMem().Decode(&in, &in), -1);
    EXPECT_EQ(CWinMemDecoderMem().Decode(nullptr, &out), -1);
}

TEST_F(HuffmanTest, SpecialFilesByNameFailAtOnce) {
    // A FIFO with nobody at its other end and a folder, as input and as output: every call
    // by name fails at once. Run in a child with a time bound, so a call that waits fails
    // the test instead of hanging it.
    coding_test::TempDir dir;
    const std::string fifo = dir / "packed.bin", folder = dir / "folder.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(5);  // a call that waits ends the child by its alarm
        for (const std::string& path : {fifo, folder}) {
            CWinDecoderMem decoder;
            CMemoryFile out;
            if (decoder.Decode(path, &out) != -1) _exit(1);
            if (decoder.GetOriginalSize(path) != 0xFFFFFFFFu) _exit(2);
            CMemoryFile in = coding_test::MakeMemoryFile(coding_test::ToBytes("some text"));
            CWinMemEncoder encoder;
            if (encoder.Encode(&in, path) == 0) _exit(3);
            if (in.Flush(path)) _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "a call waited on a special file";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
