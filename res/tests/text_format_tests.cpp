#include <gtest/gtest.h>

#include <string>

#include "res/text_format.h"

using res::FormatText;

TEST(TextFormat, FillsConversionsThatFitTheirArguments) {
    struct Case {
        const char* format;
        const char* want;
    } cases[] = {
        {"Exporting %d of %d", "Exporting 3 of 12"},
        {"내보내는 중 (%d / %d)", "내보내는 중 (3 / 12)"},
        {"%2$d items, item %1$d", "12 items, item 3"},  // a translation that turns the order round
        {"%d%%", "3%"},
        {"[%1$04d|%1$-3d|%1$+d|%2$x]", "[0003|3  |+3|c]"},
        {"item %ld of %lld", "item 3 of 12"},  // length letters read as the argument's own size
        {"only %d", "only 3"},                 // an argument left out
        {"no numbers", "no numbers"},
    };
    for (const Case& c : cases) {
        auto text = FormatText(c.format, {3, 12});
        ASSERT_TRUE(text.has_value()) << c.format;
        EXPECT_EQ(*text, c.want) << c.format;
    }
    EXPECT_EQ(FormatText("Error %d: %s", {5, std::string("disk full")}).value_or("?"),
              "Error 5: disk full");
    EXPECT_EQ(FormatText("%s / %.1f", {"a", 2.25}).value_or("?"), "a / 2.2");
    const std::string longText(5000, 'x');
    EXPECT_EQ(FormatText("<%s>", {longText}).value_or("?").size(), 5002u);
}

TEST(TextFormat, RefusesConversionsThatDoNotFitTheirArguments) {
    // Each of these, handed to the C formatter with an int and an int, reads memory it was not
    // given or writes through it.
    const char* wrong[] = {
        "Exporting %s of %d",  // a text where a number is given
        "Exporting %d of %d %d",
        "%3$d",
        "%0$d",
        "%d %n",
        "%*d",
        "%f",
        "%99999999d",
        "100%",
        "%d %",
        "%.*s",
    };
    for (const char* format : wrong)
        EXPECT_FALSE(FormatText(format, {3, 12}).has_value()) << format;
    EXPECT_FALSE(FormatText("Error %d: %d", {5, std::string("x")}).has_value());
}

TEST(TextFormat, ABrokenTranslationFallsBackToTheGivenText) {
    EXPECT_EQ(res::FormatOr("Exporting %s of %s", "%d of %d", {1, 2}), "1 of 2");
    EXPECT_EQ(res::FormatOr("%d/%d", "%d of %d", {1, 2}), "1/2");
}
