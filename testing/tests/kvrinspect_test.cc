// The inspection tool run as people and scripts run it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/kvrfixture/child_process.h"

namespace {

// QUORVANE_BIN_DIR must be set before this is called, since the value goes straight into a
// std::string.
std::string Bin(const std::string& name) { return std::string(std::getenv("QUORVANE_BIN_DIR")) + "/" + name; }

}  // namespace

TEST(KvrInspect, PrintsTheRecordsOfASampleBook) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/sample.kvr";
    ASSERT_EQ(kvrfixture::RunProgram({Bin("kvrfixture"), "sample", book, "--pages", "4"}).exit_code, 0);
    // The book is made by the fixture tool and read by the inspector as separate processes, so the
    // file is all they share. The output is searched for pieces, which lets other fields be added.
    const kvrfixture::ProgramResult r = kvrfixture::RunProgram({Bin("kvrinspect"), book});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* expected : {"\"version\":\"KVR Version 1.01\"", "\"pageCount\":4", "\"title\":\"Quorvane sample book\"",
                                 "\"width\":600", "\"height\":800", "\"contents\":[{\"level\":1", "\"media\":[{\"name\":"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
}

TEST(KvrInspect, ReportsABrokenBook) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/broken.kvr";
    // The fixture tool succeeds although the book it writes is broken; the failure has to come
    // from the inspector.
    ASSERT_EQ(kvrfixture::RunProgram({Bin("kvrfixture"), "variant", "wrong_marker_byte", book}).exit_code, 0);
    const kvrfixture::ProgramResult r = kvrfixture::RunProgram({Bin("kvrinspect"), book});
    // A book that cannot be read gives 1, a call without a book gives 2, so scripts can tell them
    // apart.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("kvrinspect: " + book + ": "), std::string::npos) << r.output;
    EXPECT_EQ(kvrfixture::RunProgram({Bin("kvrinspect")}).exit_code, 2);
}
