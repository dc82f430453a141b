// GUI-library strings to code-page-936 text.
#include <gtest/gtest.h>

#include <CEGUI/String.h>

#include "dovo/xString.h"
#include "platform/os.h"

namespace {

CEGUI::String fromCodePoints(const std::u32string& cps) {
    CEGUI::String s;
    for (char32_t c : cps) s += CEGUI::utf32(c);
    return s;
}

TEST(CeguiText, CodePointsToGbk) {
    struct Case {
        std::u32string text;
        std::string gbk;
    } cases[] = {
        {U"", ""},
        {U"abc", "abc"},
        {U"界面异常", plat::utf8ToGbk("界面异常")},
        {U"a\U0001F600b", "a?b"},          // no GBK form: the default character
        {U"x\u0e01", "x?"},                // nor has Thai
        {std::u32string(U"ab\0cd", 5), "ab"},  // ends at the first NUL, as a C string
    };
    for (const Case& c : cases) EXPECT_EQ(stringToAnsi(fromCodePoints(c.text)), c.gbk);
}

TEST(CeguiText, CStringStaysUntilTheNextCall) {
    const char* first = stringToAnsiCStr(fromCodePoints(U"一"));
    EXPECT_EQ(std::string(first), plat::utf8ToGbk("一"));
    const char* second = stringToAnsiCStr(fromCodePoints(U"二"));
    EXPECT_EQ(std::string(second), plat::utf8ToGbk("二"));
}

}  // namespace
