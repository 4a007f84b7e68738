// The back office's byte stream and scrambler: the stream's writes at every place a position
// can be, and the scrambler's round trip, its period and its refusals.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "companions/common/back_office_keys.h"
#include "companions/common/message_scrambler.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string Content(const CMemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.GetData()), s.GetLength());
}

// What byte k of a message of zeros becomes, from the rule itself: the table terms from k mod
// 65 (none at 64) and the key terms from k mod 33 (none at 32).
uint8_t ZeroByteScrambled(size_t k) {
    std::string digits;
    for (char c : std::string(backoffice::kScrambleKeyA))
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::toupper(c));
    const std::string keyB = backoffice::kScrambleKeyB;
    uint32_t v = 0;
    for (size_t j = k % 65; j < 64; ++j) {
        const char d = digits[j % 32];
        const int digit = d <= '9' ? d - '0' : d - 'A' + 10;
        v ^= backoffice::kScrambleTable1[digit + (j >= 32 ? 16 : 0)];
    }
    for (size_t j = k % 33; j < 32; ++j) v ^= static_cast<uint32_t>(static_cast<signed char>(keyB[j]));
    return static_cast<uint8_t>(v);
}

}  // namespace

TEST(MemoryStream, PutByteAndWriteAtTheEndInsideBeyondAndAtCapacity) {
    struct Case {
        const char* name;
        size_t capacity;
        std::string before;  // written from 0
        size_t position;     // then moved there
        bool putByte;        // else Write of `bytes`
        std::string bytes;
        int returned;  // of PutByte
        std::string after;
        size_t positionAfter;
    } cases[] = {
        {"put at the end", 8, "abc", 3, true, "d", 'd', "abcd", 4},
        {"put inside", 8, "abc", 1, true, "X", 'X', "aXc", 2},
        {"put beyond the length", 8, "abc", 5, true, "X", -1, "abc", 5},
        {"put when full", 3, "abc", 3, true, "X", -1, "abc", 3},
        {"put inside when full", 3, "abc", 0, true, "X", 'X', "Xbc", 1},
        {"write at the end", 8, "abc", 3, false, "de", 0, "abcde", 5},
        {"write inside", 8, "abcd", 1, false, "XY", 0, "aXYd", 3},
        {"write across the end", 8, "abc", 2, false, "XYZ", 0, "abXYZ", 5},
        {"write beyond the length", 8, "abc", 5, false, "XY", 0, "abc", 5},
        {"write up to the capacity", 4, "ab", 2, false, "XYZ", 0, "abXY", 4},
        {"write when full", 3, "abc", 3, false, "X", 0, "abc", 3},
        {"write into nothing", 0, "", 0, false, "X", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryStream s(c.capacity);
        s.Write(reinterpret_cast<const uint8_t*>(c.before.data()), c.before.size());
        s.Seek(c.position);
        if (c.putByte) {
            EXPECT_EQ(s.PutByte(static_cast<unsigned char>(c.bytes[0])), c.returned);
        } else {
            s.Write(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        }
        EXPECT_EQ(Content(s), c.after);
        EXPECT_EQ(s.GetPosition(), c.positionAfter);
    }
    // Reading: each byte, then -1 at the end; only the low byte of a value goes in.
    CMemoryStream s(4);
    EXPECT_EQ(PutByteToStream(0x1FF, &s), 0x1FF);
    s.Rewind();
    EXPECT_EQ(s.GetByte(), 0xFF);
    EXPECT_EQ(s.GetByte(), -1);
    // A new buffer keeps position and length, the length cut to its size.
    CMemoryStream r(8);
    r.Write(Bytes("abcdef").data(), 6);
    r.Reallocate(4);
    EXPECT_EQ(r.GetLength(), 4u);
    EXPECT_EQ(r.GetCapacity(), 4u);
    EXPECT_EQ(r.GetPosition(), 6u);
    EXPECT_EQ(r.PutByte('x'), -1);  // beyond the length
}

TEST(MessageScrambler, TwiceRestoresTheBytes) {
    for (size_t length : {0, 1, 32, 33, 64, 65, 200, 2145 + 7}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> plain(length);
        for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
        const std::vector<uint8_t> scrambled = ScrambleBuffer(plain);
        ASSERT_EQ(scrambled.size(), length);
        if (length >= 32) {
            EXPECT_NE(scrambled, plain);
        }
        EXPECT_EQ(ScrambleBuffer(scrambled), plain);
    }
}

TEST(MessageScrambler, EachByteTakesTheTermsOfItsPlace) {
    const std::vector<uint8_t> zeros(200, 0);
    const std::vector<uint8_t> out = ScrambleBuffer(zeros);
    for (size_t k : {0, 1, 31, 32, 33, 63, 64, 65, 66, 97, 129, 130, 199}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out[k], ZeroByteScrambled(k));
    }
    // Byte 64 has only its key term (64 mod 33 = 31: the last key byte), byte 32 only its
    // table terms; the patterns repeat every 65 and every 33 bytes.
    EXPECT_EQ(out[64], static_cast<uint8_t>(backoffice::kScrambleKeyB[31]));
    // Both periods meet again after 65 * 33 bytes.
    const std::vector<uint8_t> longer = ScrambleBuffer(std::vector<uint8_t>(2145 + 7, 0));
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(longer[2145 + k], longer[k]) << k;
    CMemoryStream one(200);
    one.Write(zeros.data(), zeros.size());
    ASSERT_TRUE(CMessageScrambler().Scramble(&one, backoffice::kScrambleKeyA, backoffice::kScramblePassphrase,
                                             backoffice::kScrambleKeyB, 2));
    EXPECT_EQ(std::vector<uint8_t>(one.GetData(), one.GetData() + one.GetLength()), out);  // mode 2 is mode 1
    EXPECT_EQ(one.GetPosition(), 0u);
    // The other tables give other bytes.
    for (int mode : {3, 4}) {
        CMemoryStream other(200);
        other.Write(zeros.data(), zeros.size());
        ASSERT_TRUE(CMessageScrambler().Scramble(&other, backoffice::kScrambleKeyA,
                                                 backoffice::kScramblePassphrase, backoffice::kScrambleKeyB, mode));
        EXPECT_NE(std::vector<uint8_t>(other.GetData(), other.GetData() + other.GetLength()), out) << mode;
    }
}

TEST(MessageScrambler, AWrongPassphraseOrModeLeavesTheStream) {
    struct Case {
        const char* name;
        std::string passphrase;
        int mode;
    } cases[] = {
        {"wrong passphrase", "wrongpassphrasewrongpas", 1},
        {"passphrase in capitals", std::string(backoffice::kScramblePassphrase).substr(0, 22) + "A", 1},
        {"mode 5", backoffice::kScramblePassphrase, 5},
        {"mode 0", backoffice::kScramblePassphrase, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryStream s(16);
        s.Write(Bytes("plain message").data(), 13);
        EXPECT_FALSE(CMessageScrambler().Scramble(&s, backoffice::kScrambleKeyA, c.passphrase,
                                                  backoffice::kScrambleKeyB, c.mode));
        EXPECT_EQ(Content(s), "plain message");
        EXPECT_EQ(s.GetPosition(), 13u);
    }
    EXPECT_FALSE(CMessageScrambler().Scramble(nullptr, backoffice::kScrambleKeyA, backoffice::kScramblePassphrase,
                                              backoffice::kScrambleKeyB, 1));
}
