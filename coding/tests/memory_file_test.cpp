/*
 * Checks the in-memory file class through its public calls: reading, writing, seeking, shrinking,
 * resizing, flushing to disk and moving. Each test builds its own object, so the tests can run in
 * any order. Most begin from a ten-byte file of digits and then compare length, position and
 * contents after each step. Failed calls matter as much as good ones here, because refusals must
 * leave the stored bytes and the position as they were.
 */
#include "coding/memory_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "coding/tests/test_files.h"
#include "coding/version.h"

using namespace coding_test;

namespace {

// The write leaves the position at 10, the end of the data, and callers rely on that: without a
// seek, the next read finds nothing.
CMemoryFile TenBytes() {
    CMemoryFile f(10);
    const char data[] = "0123456789";
    EXPECT_TRUE(f.Write(data, 10));
    return f;
}

}  // namespace

TEST(MemoryFile, ByteWriteThenRead) {
    CMemoryFile f;
    EXPECT_EQ(f.Read(), -1);
    EXPECT_EQ(f.Write(65), 65);
    EXPECT_EQ(f.GetLength(), 1u);
    EXPECT_EQ(f.GetPosition(), 1u);
    f.SeekToBegin();
    EXPECT_EQ(f.Read(), 65);
    EXPECT_TRUE(f.IsEnd());
}

// Worked through: X at position 1 gives aXcdef and the length stays 6. Four bytes written from
// position 4 then replace "ef" and add two more, so the length becomes 4 + 4 = 8.
TEST(MemoryFile, WritesInsideOverwriteAndPastEndExtend) {
    CMemoryFile f(16);
    ASSERT_TRUE(f.Write("abcdef", 6));
    f.Seek(1, 0);
    EXPECT_EQ(f.Write('X'), 'X');
    EXPECT_EQ(f.GetLength(), 6u);
    f.Seek(4, 0);
    ASSERT_TRUE(f.Write("1234", 4));
    EXPECT_EQ(f.GetLength(), 8u);
    EXPECT_EQ(f.GetPosition(), 8u);
    EXPECT_EQ(Contents(f), ToBytes("aXcd1234"));
}

// On a ten-byte file, origin 0 counts from the start, 1 from the current position and 2 from the
// end. Origin 2 with -3 gives 10 - 3 = 7, while 0 and -10 are both refused there, although origin
// 0 may reach position 10. The LONG_MIN and LONG_MAX rows would overflow a plain addition.
TEST(MemoryFile, SeekRules) {
    struct Case {
        long offset;
        unsigned origin;
        long start;
        long expected;
    } cases[] = {
        {-3, 2, 0, 7},        {0, 2, 0, -1},        {5, 2, 0, -1},        {-10, 2, 0, -1},
        {11, 0, 0, -1},       {10, 0, 0, 10},       {-1, 1, 0, -1},       {3, 1, 4, 7},
        {-4, 1, 4, 0},        {7, 1, 4, -1},        {0, 3, 4, -1},        {-1, 0, 4, -1},
        {LONG_MIN, 2, 4, -1}, {LONG_MAX, 1, 4, -1}, {LONG_MIN, 1, 4, -1},
    };
    for (const Case& c : cases) {
        CMemoryFile f = TenBytes();
        f.Seek(c.start, 0);
        EXPECT_EQ(f.Seek(c.offset, c.origin), c.expected)
            << "offset " << c.offset << " origin " << c.origin;
        // A refused seek must leave the position where it was before the call.
        EXPECT_EQ(static_cast<long>(f.GetPosition()), c.expected < 0 ? c.start : c.expected);
    }
}

TEST(MemoryFile, ReduceSize) {
    CMemoryFile f = TenBytes();
    // Removing all ten bytes, or a negative number, changes nothing; removing 4 leaves 6.
    f.ReduceSize(10);
    EXPECT_EQ(f.GetLength(), 10u);
    f.ReduceSize(-5);
    EXPECT_EQ(f.GetLength(), 10u);
    f.ReduceSize(4);
    EXPECT_EQ(f.GetLength(), 6u);
}

// ReduceSize can leave the position past the end: reads must give nothing, not wrap around.
TEST(MemoryFile, PositionPastLengthReadsAndWritesNothing) {
    CMemoryFile f = TenBytes();
    f.ReduceSize(4);
    char buf[16];
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    EXPECT_EQ(f.Read(), -1);
    EXPECT_EQ(f.Write('z'), -1);
    EXPECT_FALSE(f.Write("zz", 2));
    EXPECT_EQ(f.GetLength(), 6u);
}

TEST(MemoryFile, WritesStopAtCapacity) {
    CMemoryFile f(4);
    EXPECT_TRUE(f.Write("abc", 3));
    EXPECT_FALSE(f.Write("de", 2));  // would pass the capacity: nothing written
    EXPECT_EQ(f.GetLength(), 3u);
    EXPECT_EQ(f.Write('d'), 'd');
    EXPECT_EQ(f.Write('e'), -1);
    EXPECT_EQ(Contents(f), ToBytes("abcd"));

    CMemoryFile none(0);
    EXPECT_EQ(none.Write('a'), -1);
    CMemoryFile negative(-5);
    EXPECT_EQ(negative.GetCapacity(), 0);
    EXPECT_FALSE(negative.Write("a", 1));
}

TEST(MemoryFile, ResetAndCloseLeaveNoStorage) {
    CMemoryFile f = TenBytes();
    f.SetName("x");
    EXPECT_TRUE(f.Reset());
    EXPECT_EQ(f.GetName(), "");
    EXPECT_EQ(f.GetMemoryPointer(), nullptr);
    EXPECT_EQ(f.Write('a'), -1);
    // SetSize gives a reset file storage again, so writing works until Close drops it.
    EXPECT_TRUE(f.SetSize(3));
    EXPECT_TRUE(f.Write("abc", 3));
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.GetLength(), 0u);
    EXPECT_EQ(f.Write('a'), -1);
}

// A smaller buffer must not keep a length that reads past it.
TEST(MemoryFile, SetSizeKeepsLengthInsideNewBuffer) {
    CMemoryFile f = TenBytes();
    f.SetName("kept");
    ASSERT_TRUE(f.SetSize(4));
    EXPECT_EQ(f.GetName(), "kept");
    EXPECT_EQ(f.GetLength(), 4u);
    f.SeekToBegin();
    char buf[10];
    EXPECT_EQ(f.Read(buf, 10), 4u);
}

TEST(MemoryFile, FlushWritesLengthBytes) {
    TempDir dir;
    CMemoryFile empty;
    EXPECT_TRUE(empty.Flush(dir / "empty.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.bin"));
    EXPECT_TRUE(ReadFile(dir / "empty.bin").empty());

    CMemoryFile f = TenBytes();
    f.Seek(3, 0);
    // The old file is longer than the new contents, so leftover x bytes would show if Flush did
    // not truncate it.
    WriteFile(dir / "old.bin", Bytes(100, 'x'));
    EXPECT_TRUE(f.Flush(dir / "old.bin", "unused"));
    EXPECT_EQ(ReadFile(dir / "old.bin"), ToBytes("0123456789"));
    EXPECT_EQ(f.GetPosition(), 3u);

    EXPECT_FALSE(f.Flush(dir / "missing-folder/x.bin"));
}

// Opening /dev/full works but writing to it reports a full disk. With ten bytes, a buffered stream
// may meet that error as late as its flush or close, so the result has to cover those too.
TEST(MemoryFile, FlushReportsFullDisk) {
    if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CMemoryFile f = TenBytes();
    EXPECT_FALSE(f.Flush("/dev/full"));
}

TEST(MemoryFile, MoveTransfersBuffer) {
    CMemoryFile a = TenBytes();
    CMemoryFile b = std::move(a);
    EXPECT_EQ(b.GetLength(), 10u);
    EXPECT_EQ(a.GetMemoryPointer(), nullptr);
    EXPECT_EQ(a.Write('x'), -1);
}

TEST(Version, Is501) { EXPECT_FLOAT_EQ(CVersionTarnquile::GetVersion(), 5.01f); }
