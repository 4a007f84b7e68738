// The sources against the language libraries: every string id the reader, the players and the
// companions load is in both the English and the Korean library of its program, and no
// Korean text is written into the code outside log lines, where the English interface would
// show it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "res/resource_library.h"

namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
    const char* dir = std::getenv("QUORVANE_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string BinDir() {
    const char* dir = std::getenv("QUORVANE_BIN_DIR");
    return dir ? dir : ".";
}

struct SourceFile {
    std::string path;  // from the source folder
    std::string text;
};

// The program sources of an area: no tests, no fuzzers.
std::vector<SourceFile> Sources(const std::string& area) {
    std::vector<SourceFile> out;
    const fs::path root = fs::path(SourceDir()) / area;
    // A missing area throws here and fails the test, rather than passing as an area with no
    // sources.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        // The path is taken relative to the source folder before the filter, so a checkout that
        // itself lies under a folder named tests still has its sources scanned. The same form is
        // what kAllowed lists and failures print.
        const std::string relative = fs::relative(entry.path(), SourceDir()).string();
        if (relative.find("/tests/") != std::string::npos ||
            relative.find("/fuzz/") != std::string::npos)
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        out.push_back({relative, text.str()});
    }
    return out;
}

// Named whole numbers of the sources ("constexpr int kName = 5;", "#define NAME 5"); a name
// given two values is left out.
std::map<std::string, long> Constants(const std::vector<SourceFile>& files) {
    // Groups 1 and 2 hold the name and value of a constexpr, 3 and 4 those of a #define. The
    // multiline flag lets $ match at the end of each line, not just of the text.
    static const std::regex kConstant(
        R"((?:constexpr\s+(?:int|unsigned|UINT|uint32_t|long)\s+(\w+)\s*=\s*(\d+)\s*;)|(?:#define\s+(\w+)\s+(\d+)\s*$))",
        std::regex::multiline);
    std::map<std::string, long> values;
    std::set<std::string> twice;
    for (const SourceFile& f : files)
        for (std::sregex_iterator it(f.text.begin(), f.text.end(), kConstant), end; it != end;
             ++it) {
            const std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[3].str();
            const long value = std::stol((*it)[2].matched ? (*it)[2].str() : (*it)[4].str());
            auto [at, fresh] = values.emplace(name, value);
            if (!fresh && at->second != value) twice.insert(name);
        }
    // Removed only after every file is read: erasing at once would let a third definition put the
    // name back. With kA as 5 in one file and 6 in another, kA stays unknown instead of leading to
    // the wrong id.
    for (const std::string& name : twice) values.erase(name);
    return values;
}

// A string id the code loads, where it loads it.
struct Loaded {
    long id;
    std::string where;
};

// The ids handed to the loaders: "LoadString(61452)", "LibraryText(kName)", "ResText(...)",
// "TextOr(...)", "FormatString(...)" (each number or named number of the argument, as in
// "a ? 61559 : 61650"; arguments with arithmetic are left alone), "DialogText(IDD_X * 100 + 3"
// and a dialog's own "Text(3, " over "DialogText(IDD_X * 100 + n".
std::vector<Loaded> LoadedIds(const std::vector<SourceFile>& files,
                              const std::map<std::string, long>& constants, int& unresolved) {
    // Group 2 is the first argument only, up to a comma or the closing parenthesis, and may
    // contain calls one level deep.
    static const std::regex kCall(
        R"(\b(LoadString|LibraryText|ResText|TextOr|FormatString)\(\s*([^,;()]*(?:\([^()]*\)[^,;()]*)*)[,)])");
    static const std::regex kDialog(
        R"(\bDialogText\(\s*(\w+)\s*\*\s*100\s*(?:\+\s*(\d+)\s*)?[,+])");
    static const std::regex kWrapper(R"(DialogText\((\w+)\s*\*\s*100\s*\+\s*n\s*,)");
    // The character before Text must not belong to a name or a member access, so SetText(3, and
    // box.Text(3, are passed over.
    static const std::regex kWrapped(R"([^\w:.>]Text\(\s*(\d+)\s*,)");
    static const std::regex kToken(R"([A-Za-z_]\w*|\d+)");
    std::vector<Loaded> out;
    auto resolve = [&](const std::string& name, long& value) {
        const std::string last =
            name.substr(name.rfind(':') == std::string::npos ? 0 : name.rfind(':') + 1);
        auto at = constants.find(last);
        if (at == constants.end()) return false;
        value = at->second;
        return true;
    };
    for (const SourceFile& f : files) {
        for (std::sregex_iterator it(f.text.begin(), f.text.end(), kCall), end; it != end; ++it) {
            const std::string argument = (*it)[2].str();
            // The parts of a sum are not ids: kBase + 3 would otherwise report kBase and 3. An
            // argument with an arrow is skipped too, because of its minus sign.
            if (argument.find_first_of("+-*/") != std::string::npos) continue;
            const std::string where = f.path + ": " + (*it)[0].str();
            // A ternary's choices; its condition is no id.
            const size_t question = argument.find('?');
            const std::string choices =
                question == std::string::npos ? argument : argument.substr(question + 1);
            // For "a ? 61559 : 61650" the text after the question mark gives two entries. A
            // declaration such as LoadString(int id) matches the call pattern as well, and its
            // words, unless they name constants, only raise unresolved.
            for (std::sregex_iterator t(choices.begin(), choices.end(), kToken), tend; t != tend;
                 ++t) {
                const std::string token = t->str();
                long value = 0;
                if (std::isdigit(static_cast<unsigned char>(token[0])))
                    out.push_back({std::stol(token), where});
                else if (resolve(token, value))
                    out.push_back({value, where});
                else
                    ++unresolved;
            }
        }
        for (std::sregex_iterator it(f.text.begin(), f.text.end(), kDialog), end; it != end; ++it) {
            long base = 0;
            if (!resolve((*it)[1].str(), base)) {
                ++unresolved;
                continue;
            }
            // A dialog constant of 120 with offset 3 gives 120 * 100 + 3 = 12003.
            out.push_back({base * 100 + ((*it)[2].matched ? std::stol((*it)[2].str()) : 0),
                           f.path + ": " + (*it)[0].str()});
        }
        std::smatch wrapper;
        long base = 0;
        // Short calls to Text are read only in a file that holds such a wrapper, with the dialog
        // of its first match; elsewhere Text(3, may mean something else. With a base of 120 it
        // gives 12003.
        if (std::regex_search(f.text, wrapper, kWrapper) && resolve(wrapper[1].str(), base))
            for (std::sregex_iterator it(f.text.begin(), f.text.end(), kWrapped), end; it != end;
                 ++it)
                out.push_back(
                    {base * 100 + std::stol((*it)[1].str()), f.path + ": " + (*it)[0].str()});
    }
    return out;
}

// A failed load is recorded without ending the test, and the null goes back to the caller, which
// must assert on it or pass it only to Has.
std::shared_ptr<res::ResourceLibrary> Library(const std::string& name) {
    auto library = res::ResourceLibrary::Load(name, BinDir());
    EXPECT_TRUE(library) << name;
    return library;
}

// An empty text counts as missing, since LoadString gives the same empty string for both. A null
// library has no ids.
bool Has(const std::shared_ptr<res::ResourceLibrary>& library, long id) {
    auto text = library ? library->String(static_cast<int>(id)) : std::nullopt;
    return text && !text->empty();
}

// True when `line` holds a Hangul syllable or letter inside a string literal.
bool HangulInLiteral(const std::string& line) {
    // The state starts afresh on each call, so a line is judged alone: a literal or block comment
    // carried over from the line before is not known here.
    bool inString = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (!inString && c == '/' && i + 1 < line.size() && line[i + 1] == '/') return false;
        // Skips the escaped character with its backslash; otherwise \" would close the literal
        // early and the text after it would count as code.
        if (c == '\\' && inString) {
            ++i;
            continue;
        }
        if (c == '"') inString = !inString;
        // U+AC00..U+D7A3 and U+3131..U+318E in UTF-8.
        if (inString && i + 2 < line.size()) {
            // Three UTF-8 bytes carry 4, 6 and 6 bits: EC 8B 9C gives C000 | 2C0 | 1C = C2DC, a
            // Hangul syllable. The result counts only if the first byte is E0 to EF; continuation
            // bytes are 80 to BF, so starting inside a character finds nothing.
            const unsigned code = ((c & 0x0Fu) << 12) |
                                  ((static_cast<unsigned char>(line[i + 1]) & 0x3Fu) << 6) |
                                  (static_cast<unsigned char>(line[i + 2]) & 0x3Fu);
            if ((c & 0xF0u) == 0xE0u &&
                ((code >= 0xAC00 && code <= 0xD7A3) || (code >= 0x3131 && code <= 0x318E)))
                return true;
        }
    }
    return false;
}

}  // namespace

TEST(LanguageCoverage, EveryLibraryPairHoldsTheSameIds) {
    for (const char* base :
         {"Resource2D", "Res", "ResStart", "ResAgent", "ResUpdater", "Castelbrook"}) {
        SCOPED_TRACE(base);
        auto eng = Library(std::string(base) + "ENG");
        auto kor = Library(std::string(base) + "KOR");
        ASSERT_TRUE(eng && kor);
        // Both directions are needed, as this loop cannot see an id that only the Korean library
        // has. Has also fails a translation that is present but empty.
        for (const auto& [id, text] : eng->Strings())
            EXPECT_TRUE(Has(kor, id)) << "Korean lacks " << id << " " << text;
        for (const auto& [id, text] : kor->Strings())
            EXPECT_TRUE(Has(eng, id)) << "English lacks " << id << " " << text;
    }
}

// The kinds of the conversions of a library text in the order of the arguments they take
// ("%2$s %1$d" takes a number, then a text): "d" for whole numbers, "f" for fractions, "s"
// for texts, "?" for one of another kind.
std::string ArgumentKinds(const std::string& text) {
    // The final letter may be %, so "%%" is taken as one match and its second % cannot start a
    // conversion of its own. Length modifiers are matched but not captured, which makes %d and
    // %lld the same kind.
    static const std::regex kConversion(R"(%(?:(\d+)\$)?[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t|L)?([a-zA-Z%]))");
    // The map sorts by argument position, so the join at the end follows the arguments; a position
    // used twice fills one slot and is listed once.
    std::map<int, char> kinds;
    int next = 1;
    for (std::sregex_iterator it(text.begin(), text.end(), kConversion), end; it != end; ++it) {
        const char c = (*it)[2].str()[0];
        // Must come before next++, since "%%" takes no argument and would shift the positions
        // after it.
        if (c == '%') continue;
        const int at = (*it)[1].matched ? std::stoi((*it)[1].str()) : next++;
        kinds[at] = std::string("diuxXoc").find(c) != std::string::npos ? 'd'
                    : std::string("fFeEgG").find(c) != std::string::npos ? 'f'
                    : c == 's'                                             ? 's'
                                                                           : '?';
    }
    std::string out;
    for (const auto& [at, kind] : kinds) out += kind;
    return out;
}

TEST(LanguageCoverage, EveryTranslationTakesTheArgumentsOfItsEnglishText) {
    // The helper is checked first on known texts, so a broken pattern does not pass by finding
    // nothing on both sides.
    EXPECT_EQ(ArgumentKinds("Error %d: %s"), "ds");
    EXPECT_EQ(ArgumentKinds("%2$s %1$d%%"), "ds");
    EXPECT_EQ(ArgumentKinds("%lld / %lld Bytes"), "dd");
    for (const char* base : {"Resource2D", "Res", "ResStart", "ResAgent", "ResUpdater", "Castelbrook"}) {
        SCOPED_TRACE(base);
        auto eng = Library(std::string(base) + "ENG");
        auto kor = Library(std::string(base) + "KOR");
        ASSERT_TRUE(eng && kor);
        for (const auto& [id, text] : eng->Strings()) {
            auto other = kor->String(id);
            // A translation may reorder its arguments by position but not change their kinds. An
            // id missing from the Korean library is left to the test of the pairs.
            if (other) EXPECT_EQ(ArgumentKinds(*other), ArgumentKinds(text)) << id << ": " << text << " / " << *other;
        }
    }
}

TEST(LanguageCoverage, EveryIdTheReaderAndThePlayersLoadIsInBothLanguages) {
    std::vector<SourceFile> files = Sources("reader");
    for (SourceFile& f : Sources("players")) files.push_back(std::move(f));
    // Both areas go into one table, so a constant of the reader resolves in the players; a name
    // with different values in the two is dropped for both.
    const auto constants = Constants(files);
    int unresolved = 0;
    const std::vector<Loaded> loaded = LoadedIds(files, constants, unresolved);
    // The scan finds the dialogs' and the shell's strings; a scan that lost its way finds few.
    EXPECT_GT(loaded.size(), 200u);
    auto eng = Library("Resource2DENG");
    auto kor = Library("Resource2DKOR");
    ASSERT_TRUE(eng && kor);
    // Web addresses a library may leave out: their commands then log and do nothing.
    static const std::set<long> kOptionalAddresses = {61628, 61629, 61651};
    for (const Loaded& l : loaded) {
        if (kOptionalAddresses.count(l.id)) continue;
        EXPECT_TRUE(Has(eng, l.id)) << "English lacks " << l.id << " of " << l.where;
        EXPECT_TRUE(Has(kor, l.id)) << "Korean lacks " << l.id << " of " << l.where;
    }
}

TEST(LanguageCoverage, EveryIdTheCompanionsLoadIsInBothLanguagesOfALibrary) {
    const std::vector<SourceFile> files = Sources("companions");
    const auto constants = Constants(files);
    int unresolved = 0;
    const std::vector<Loaded> loaded = LoadedIds(files, constants, unresolved);
    EXPECT_GT(loaded.size(), 20u);
    std::vector<
        std::pair<std::shared_ptr<res::ResourceLibrary>, std::shared_ptr<res::ResourceLibrary>>>
        pairs;
    for (const char* base : {"Res", "ResStart", "ResAgent", "ResUpdater", "Castelbrook"})
        pairs.emplace_back(Library(std::string(base) + "ENG"), Library(std::string(base) + "KOR"));
    // The scan does not tell which program loads an id, so one pair holding it is enough, but that
    // same pair must have it in both languages.
    for (const Loaded& l : loaded) {
        bool found = false;
        for (const auto& [eng, kor] : pairs) found = found || (Has(eng, l.id) && Has(kor, l.id));
        EXPECT_TRUE(found) << l.id << " of " << l.where
                           << " is in no companion library in both languages";
    }
}

TEST(LanguageCoverage, NoKoreanTextInTheCodeOutsideLogLines) {
    // Lines that may keep Korean: log lines, and texts that are no words of the interface.
    static const char* const kLogCalls[] = {"LogPrintf(", "LogMessage(",  "UpdateLogPrintf(",
                                            "m_log(",     "DebugOutput(", "PlayerLog(",
                                            " Log("};
    // An entry excuses a line only when file equals the whole relative path and text occurs in the
    // line, so the same words in another file still fail. why just explains the entry.
    struct Allowed {
        const char* file;
        const char* text;
        const char* why;
    };
    static const Allowed kAllowed[] = {
        {"reader/shell/app/wx/viewer_app.cpp", "파일이 존재하지 않습니다",
         "shown when the language library itself is missing"},
        {"companions/launcher/launcher_app.cpp", "파일이 존재하지 않습니다",
         "shown when the language library itself is missing"},
        {"companions/uninstall/uninstall_app.cpp", "파일이 존재하지 않습니다",
         "shown when the language library itself is missing"},
        {"reader/shell/panels/wx/search_bar.cpp", "\"돋움\"", "a font's name"},
        {"players/movie/shape_button.cpp", "\"굴림\"", "a font's name"},
        {"players/movie/zenvo_sel.cpp", "\"굴림\"", "a font's name"},
        {"reader/dialogs/reflow_text_rules.cpp", "가나다 AaBbCcYyZz",
         "the font sample, in both scripts"},
        {"reader/export/ebk_writer.cpp", "role=\\\"지음\\\"", "a field of the written book"},
        {"companions/common/update_engine.cpp",
         "m_errors +=", "the failure report's text, logged and sent"},
        {"companions/updater/update_dialog_core.cpp", "다운로드 응답 없음",
         "the failure report's text, logged and sent"},
    };
    int checked = 0;
    for (const char* area : {"reader", "players", "companions"})
        for (const SourceFile& f : Sources(area)) {
            std::istringstream in(f.text);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                ++checked;
                if (!HangulInLiteral(line)) continue;
                bool allowed = false;
                // Matched anywhere in the line, so the call has to stand on the same line as its
                // text. The space in " Log(" keeps longer names ending in Log from matching.
                for (const char* call : kLogCalls)
                    allowed = allowed || line.find(call) != std::string::npos;
                for (const Allowed& a : kAllowed)
                    allowed =
                        allowed || (f.path == a.file && line.find(a.text) != std::string::npos);
                EXPECT_TRUE(allowed) << f.path << ":" << number << ": " << line;
            }
        }
    // Counts lines read, not findings: a scan that read next to nothing would otherwise pass.
    EXPECT_GT(checked, 10000);
}

TEST(LanguageCoverage, TheScanSeesKoreanOnlyInsideLiterals) {
    EXPECT_TRUE(HangulInLiteral(R"(    Msg("잘못된 파일 형식입니다.");)"));
    EXPECT_TRUE(HangulInLiteral(R"(    x = "a \" 시작";)"));
    EXPECT_FALSE(HangulInLiteral(R"(    // "시작" in a comment)"));
    EXPECT_FALSE(HangulInLiteral(R"(    int x = 0;  // 시작)"));
    EXPECT_FALSE(HangulInLiteral(R"(    Label("Play"); // "재생")"));
}
