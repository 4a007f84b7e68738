#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/encoding.h"
#include "res/resource_library.h"

using res::ResourceLibrary;

TEST(Resources, BothLanguagesCarryTheSameNonEmptyStrings) {
    // The test binary lies in the build's program folder, beside the copied libraries.
    auto eng = ResourceLibrary::Load("Resource2DENG");
    auto kor = ResourceLibrary::Load("Resource2DKOR");
    ASSERT_TRUE(eng);
    ASSERT_TRUE(kor);
    EXPECT_FALSE(eng->IsKorean());
    EXPECT_TRUE(kor->IsKorean());
    ASSERT_FALSE(eng->Strings().empty());
    for (const auto& [id, text] : eng->Strings()) {
        EXPECT_FALSE(text.empty()) << id;
        auto other = kor->String(id);
        ASSERT_TRUE(other.has_value()) << "Korean library lacks " << id;
        EXPECT_FALSE(other->empty()) << id;
    }
    EXPECT_EQ(eng->Strings().size(), kor->Strings().size());
}

TEST(Resources, LaunchNoticeNamesTheDesktopsApplicationMenu) {
    struct Case {
        const char* library;
        const char* names;
        const char* never;  // there is no Start menu on this desktop
    } cases[] = {
        {"Resource2DENG", "application menu", "Start menu"},
        {"Resource2DKOR", "응용 프로그램 메뉴", "시작 메뉴"},
    };
    for (const Case& c : cases) {
        auto library = ResourceLibrary::Load(c.library);
        ASSERT_TRUE(library) << c.library;
        const std::string notice = library->String(61561).value_or("");
        EXPECT_NE(notice.find(c.names), std::string::npos) << c.library << ": " << notice;
        EXPECT_EQ(notice.find(c.never), std::string::npos) << c.library << ": " << notice;
        // The application's title, which captions boxes and the main window.
        EXPECT_EQ(library->String(57344).value_or(""), "Quorvane Reader") << c.library;
    }
}

TEST(Resources, StringTableFormat) {
    char pattern[] = "/tmp/qv-res-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string lib = dir + "/TestKOR";
    ASSERT_EQ(system(("mkdir -p " + lib).c_str()), 0);
    std::ofstream(lib + "/strings.tsv") << "# comment\n"
                                           "100\tone line\r\n"
                                           "101\ttwo\\nlines\\tand tab \\\\ back\n"
                                           "junk line without tab\n"
                                           "12x\tbad id\n"
                                           "102\t\n";
    auto l = ResourceLibrary::Load("TestKOR", dir);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->String(100).value_or("?"), "one line");
    EXPECT_EQ(l->String(101).value_or("?"), "two\nlines\tand tab \\ back");
    EXPECT_EQ(l->String(102).value_or("?"), "");
    EXPECT_FALSE(l->String(12).has_value());
    EXPECT_EQ(l->Strings().size(), 3u);
    EXPECT_EQ(l->LegacyCodePage(), "CP949");

    EXPECT_FALSE(ResourceLibrary::Load("Missing", dir));
    EXPECT_FALSE(ResourceLibrary::Load("../TestKOR", dir));  // names never leave the folder
}

TEST(Resources, LanguageChoice) {
    struct Case {
        const char* forced;
        const char* lang;
        const char* language;  // $LANGUAGE
        const char* library;
    } cases[] = {
        {nullptr, "ko_KR.UTF-8", nullptr, "Resource2DKOR"}, {nullptr, "en_US.UTF-8", nullptr, "Resource2DENG"},
        {nullptr, "C", nullptr, "Resource2DENG"},           {"KOR", "en_US.UTF-8", nullptr, "Resource2DKOR"},
        {"ENG", "ko_KR.UTF-8", nullptr, "Resource2DENG"},   {nullptr, nullptr, nullptr, "Resource2DENG"},
        {nullptr, "en_US.UTF-8", "ko:en", "Resource2DKOR"}, {nullptr, "ko_KR.UTF-8", "en_GB:ko", "Resource2DENG"},
        {nullptr, "C", "ko", "Resource2DENG"},              {nullptr, "en_US.UTF-8", "", "Resource2DENG"},
        {"ENG", "en_US.UTF-8", "ko", "Resource2DENG"},
    };
    for (const Case& c : cases) {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        c.forced ? setenv("QUORVANE_LANG", c.forced, 1) : unsetenv("QUORVANE_LANG");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        c.language ? setenv("LANGUAGE", c.language, 1) : unsetenv("LANGUAGE");
        EXPECT_EQ(res::DefaultLibraryName(), c.library)
            << (c.lang ? c.lang : "(none)") << " / " << (c.language ? c.language : "(none)");
    }
    unsetenv("LANGUAGE");
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LC_ALL", "ko_KR.UTF-8", 1);  // LC_ALL wins over LANG
    unsetenv("QUORVANE_LANG");
    EXPECT_EQ(res::DefaultLibraryName("ResStart"), "ResStartKOR");
    unsetenv("LC_ALL");
}

TEST(Resources, ActiveLibraryServesStringsAndCodePage) {
    auto kor = ResourceLibrary::Load("Resource2DKOR");
    auto eng = ResourceLibrary::Load("Resource2DENG");
    ASSERT_TRUE(kor && eng);
    res::SetActive(kor);
    EXPECT_EQ(res::LoadString(61450), kor->String(61450).value());
    EXPECT_EQ(platform::LegacyCodePage(), "CP949");
    res::SetActive(eng);
    EXPECT_EQ(res::LoadString(61450), eng->String(61450).value());
    EXPECT_EQ(platform::LegacyCodePage(), "CP1252");
    EXPECT_EQ(res::LoadString(1), "");
}
