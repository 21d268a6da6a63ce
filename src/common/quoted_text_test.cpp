/*
 * Runs quoteText over literal inputs and compares the whole result, the surrounding quotes
 * included. The first test walks a table that goes from ASCII through printable characters and
 * invalid bytes to characters that do not print; the second spells its expectations as ordinary
 * string literals.
 */
#include "common/quoted_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace hostprep {
namespace {

// Text is a std::string so that it can hold a NUL: the case built with length 5 starts with one
// and still reaches quoteText whole.
struct QuoteCase {
    std::string Text;
    std::string Quoted;
};

TEST(QuoteText, EscapesWhatWouldNotShowAsItself) {
    // In the case "\xc3(", 0xC3 asks for a second byte from 0x80 to 0xBF, but "(" is 0x28. Only
    // 0xC3 is escaped, and "(" is then read afresh as ASCII.
    const QuoteCase cases[] = {
        {"", R"("")"},
        {"abc 1.0", R"("abc 1.0")"},
        {"a\"b\\c'", R"("a\"b\\c'")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
        // Printable characters beyond ASCII stay as they are.
        {"\xc3\xa9\xc2\xa1\xc2\xae", "\"\xc3\xa9\xc2\xa1\xc2\xae\""},
        {"\xe6\x97\xa5\xe2\x80\x90\xe2\x80\xb0\xef\xbf\xbd", "\"\xe6\x97\xa5\xe2\x80\x90\xe2\x80\xb0\xef\xbf\xbd\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        // Bytes that do not form valid UTF-8, one escape each.
        {"\xff", R"("\xff")"},
        {"\x80", R"("\x80")"},
        {"\xc3", R"("\xc3")"},
        {"\xc3(", R"("\xc3(")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},
        {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
        // Characters that do not print, or that move or hide text on a terminal.
        {"\xc2\x85\xc2\x9b", R"("\u0085\u009b")"},
        {"\xc2\xa0\xc2\xad", R"("\u00a0\u00ad")"},
        {"\xe2\x80\x8b\xe2\x80\xae\xe2\x81\xa6", R"("\u200b\u202e\u2066")"},
        {"\xef\xbb\xbf\xee\x80\x80\xef\xbf\xbe", R"("\ufeff\ue000\ufffe")"},
        {"\xf3\xa0\x81\x81\xf0\x9f\xbf\xbe\xf4\x8f\xbf\xbf", R"("\U000e0041\U0001fffe\U0010ffff")"},
    };
    for (const QuoteCase& c : cases) {
        // Names the case in a failure, as EXPECT_EQ lets the loop go on.
        SCOPED_TRACE(c.Quoted);
        EXPECT_EQ(quoteText(c.Text), c.Quoted);
    }
}

TEST(QuoteText, QuotesTextsWithEscapes) {
    EXPECT_EQ(quoteText("plain"), "\"plain\"");
    EXPECT_EQ(quoteText("say \"hi\"\\\n\t\r"), "\"say \\\"hi\\\"\\\\\\n\\t\\r\"");
    EXPECT_EQ(quoteText("\x01\x7f"), "\"\\x01\\x7f\"");
    EXPECT_EQ(quoteText("ünï"), "\"ünï\"");
    EXPECT_EQ(quoteText("bad\xff\xc3"), "\"bad\\xff\\xc3\"");
}

}  // namespace
}  // namespace hostprep
