// The main of a test executable that holds the tests of several ctest tests (one executable per
// area, so an area's headers are read and its libraries linked once). Each ctest test runs it
// with --test_sources=<file>:<file>..., the source files of that test (from the repository's
// root), and gets exactly the cases defined in those files; a --gtest_filter given as well
// narrows them further, as it would in an executable of their own. Without --test_sources every
// case runs, as in any GoogleTest program.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSourcesFlag = "--test_sources=";

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// GoogleTest's wildcards: '*' any run of characters, '?' any one.
bool Matches(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool MatchesAny(const std::string& patterns, std::string_view name) {
    for (const std::string& pattern : Split(patterns, ':'))
        if (!pattern.empty() && Matches(pattern, name)) return true;
    return false;
}

// A filter as GoogleTest reads it: positive patterns, then '-' and negative ones.
bool PassesFilter(const std::string& filter, std::string_view name) {
    const size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    if (positive.empty()) positive = "*";
    return MatchesAny(positive, name) && !MatchesAny(negative, name);
}

// Whether a case's file is one of the test's sources. The compiler may have been given the
// file by an absolute path (unity batches) or by one relative to the build tree, so the source
// is matched as the path's end, at a folder boundary.
bool FromSources(const char* file, const std::vector<std::string>& sources) {
    const std::string_view path = file ? file : "";
    for (const std::string& source : sources) {
        if (source.empty() || path.size() < source.size()) continue;
        if (path.substr(path.size() - source.size()) != source) continue;
        if (path.size() == source.size() || path[path.size() - source.size() - 1] == '/') return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> sources;
    bool selected = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, kSourcesFlag.size()) != kSourcesFlag) continue;
        for (std::string& source : Split(arg.substr(kSourcesFlag.size()), ':'))
            if (!source.empty()) sources.push_back(std::move(source));
        selected = true;
    }
    if (selected) {
        // The chosen cases by their full names, and the filter given on the command line or
        // in GTEST_FILTER applied to them.
        const std::string given = GTEST_FLAG_GET(filter);
        std::string chosen;
        const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
        for (int s = 0; s < all.total_test_suite_count(); ++s) {
            const ::testing::TestSuite& suite = *all.GetTestSuite(s);
            std::vector<std::string> names;
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const ::testing::TestInfo& info = *suite.GetTestInfo(t);
                const std::string name = std::string(info.test_suite_name()) + "." + info.name();
                if (FromSources(info.file(), sources) && PassesFilter(given, name)) names.push_back(name);
            }
            // A suite chosen whole is named once (GoogleTest prints the filter it runs).
            if (!names.empty() && static_cast<int>(names.size()) == suite.total_test_count())
                names = {std::string(suite.name()) + ".*"};
            for (const std::string& name : names) {
                if (!chosen.empty()) chosen += ':';
                chosen += name;
            }
        }
        // No case chosen: a filter no name passes, so nothing runs.
        GTEST_FLAG_SET(filter, chosen.empty() ? std::string("-*") : chosen);
    }
    return RUN_ALL_TESTS();
}
