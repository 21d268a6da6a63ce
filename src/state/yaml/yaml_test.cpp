/*
 * Checks decoding, parse errors, scalar rules, the writer and the tab check. The decoding tests
 * run decodeText over one fixed key table, with a record that logs each call it gets, so a single
 * list of strings shows both which values arrived and in what order. Error tests go through
 * decodeError, which also compares the line and column fields of the error with its text. The
 * scalar tests call the parsing functions directly, and the last test compares a text scanned
 * whole with the same text scanned in random pieces.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "state/yaml/decoder.hpp"
#include "state/yaml/events.hpp"
#include "state/yaml/scalars.hpp"
#include "state/yaml/writer.hpp"

namespace hostprep::state::yaml {
namespace {

// A record of every kind of key, which writes down each value it is given as "KEY=VALUE".
enum Target : int { kName, kQuoted, kEmpty, kCount, kOn, kList, kOther, kPairs, kFrom, kTo };

constexpr Slot kPairKeys[] = {
    {"from", SlotKind::Text, kFrom},
    {"to", SlotKind::Text, kTo},
};
// These keys stand one level down, so errors name them with their parent, as in "group.count".
constexpr Slot kGroupKeys[] = {
    {"count", SlotKind::Number, kCount},
    {"on", SlotKind::Flag, kOn},
};
// The order of this table decides which error is reported when several values are wrong, so moving
// an entry can change what the error tests expect. Values, in contrast, arrive in file order. The
// last three keys share targets with the first three, so a: 1 is logged as name=1. The group has
// target -1 because its own keys carry the targets.
constexpr Slot kKeys[] = {
    {"name", SlotKind::Text, kName},
    {"quoted", SlotKind::Text, kQuoted},
    {"empty", SlotKind::Text, kEmpty},
    {"group", SlotKind::Group, -1, kGroupKeys},
    {"list", SlotKind::TextList, kList},
    {"other", SlotKind::TextList, kOther},
    {"pairs", SlotKind::PairList, kPairs, kPairKeys},
    {"a", SlotKind::Text, kName},
    {"text", SlotKind::Text, kQuoted},
    {"block", SlotKind::Text, kEmpty},
};

class Written final : public Record {
public:
    void setText(int target, std::string_view text) override { add(target, text); }
    // std::to_string writes six decimals, which is why 0x10 is expected as count=16.000000.
    void setNumber(int target, double value) override { add(target, std::to_string(value)); }
    void setFlag(int target, bool value) override { add(target, value ? "true" : "false"); }
    void addItem(int target, std::string_view text) override { add(target, text); }
    void endPair(int target) override { add(target, "end"); }
    std::vector<std::string> Values;

private:
    void add(int target, std::string_view value) {
        // Indexed by Target, so both lists must keep the same order and length.
        static constexpr const char* kNames[] = {"name", "quoted", "empty", "count", "on",
                                                 "list", "other",  "pairs", "from",  "to"};
        Values.push_back(std::string(kNames[target]) + "=" + std::string(value));
    }
};

// A failed decode fails the test but does not stop it; the values logged up to then are still
// returned.
std::vector<std::string> decoded(std::string_view text) {
    Written record;
    auto result = decodeText(text, kKeys, record);
    EXPECT_TRUE(result.has_value()) << result.error().Message;
    return record.Values;
}

// The error's text; an error with a place carries in its fields the line and column its text names.
std::string decodeError(std::string_view text) {
    Written record;
    auto result = decodeText(text, kKeys, record);
    EXPECT_FALSE(result.has_value()) << "decoded without error: " << text;
    // After an unexpected success there is no error to read; the empty string makes the caller's
    // comparison fail too.
    if (result) {
        return std::string();
    }
    const Error& error = result.error();
    std::string place = error.Line > 0 ? fmt::format("yaml: line {}, column {}: ", error.Line, error.Column) : "";
    EXPECT_TRUE(error.Message.starts_with(place) && error.Message.starts_with("yaml: line") == !place.empty())
        << error.Message << " carries line " << error.Line << ", column " << error.Column;
    return error.Message;
}

using Values = std::vector<std::string>;

// The null after empty: and the bare ~ in the list give no call, while the quoted "~" is a text.
// The unknown key is passed over. A pair with only one of its keys still ends with endPair.
TEST(YamlDecode, GivesEachKeyItsValueAndPassesOverTheRest) {
    EXPECT_EQ(decoded("name: plain\nquoted: \"~\"\nempty:\nunknown: [x]\nlist:\n  - a\n  - ~\n  - 'b'\n"
                      "group: {count: 0x10, on: 'yes'}\npairs: [{to: t, from: f}, {from: g}]\n"),
              (Values{"name=plain", "quoted=~", "list=a", "list=b", "count=16.000000", "on=true", "to=t", "from=f",
                      "pairs=end", "from=g", "pairs=end"}));
}

// These inputs differ for the parser, from no document at all to a document holding a null word,
// but none may fail or reach the record.
TEST(YamlDecode, EmptyStreamsAndNullDocumentsGiveNothing) {
    for (const char* text : {"", "   \n\n", "# only a comment\n", "~\n", "null\n", "---\n...\n"}) {
        EXPECT_EQ(decoded(text), Values{}) << text;
    }
}

// The broken second document in the first input must not be noticed. In the second input the flow
// sequence is still open when the --- line comes, so the error belongs to the first document and
// stands at that line.
TEST(YamlDecode, ReadsOnlyTheFirstDocument) {
    EXPECT_EQ(decoded("a: 1\n---\n[not: {closed\n"), Values{"name=1"});
    EXPECT_EQ(decodeError("a: [1\n---\nb: 2\n"),
              "yaml: line 2, column 1: did not find expected ',' or ']' (while parsing a flow sequence at line 1, "
              "column 4)");
}

// Covers an alias of a whole list and an alias of a single text, each delivered to a different key
// than the anchored value.
TEST(YamlDecode, AliasesGiveTheAnchoredNodeAgain) {
    EXPECT_EQ(decoded("list: &names [a, b]\nother: *names\nname: &n x\nquoted: *n\n"),
              (Values{"list=a", "list=b", "other=a", "other=b", "name=x", "quoted=x"}));
}

// Of several values of the wrong kind, the error is that of the field read first, wherever it
// stands in the file; its line and column are those of the value.
TEST(YamlDecode, NamesTheFirstFieldsWrongValueWhereItStands) {
    const std::pair<const char*, const char*> cases[] = {
        {"- a\n", "yaml: line 1, column 1: cannot read a sequence as a mapping for the document"},
        {"list: x\nname: [a]\n", "yaml: line 2, column 7: cannot read a sequence as text for key \"name\""},
        {"group:\n  on: \"true\"\n  count: '1'\n",
         "yaml: line 3, column 10: cannot read the quoted text \"1\" as a number for key \"group.count\""},
        {"group:\n  on: maybe\n", "yaml: line 2, column 7: cannot read \"maybe\" as a boolean for key \"group.on\""},
        {"group: 1\n", "yaml: line 1, column 8: cannot read \"1\" as a mapping for key \"group\""},
        {"other: [[x]]\nlist: [a, {b: c}]\n",
         "yaml: line 2, column 11: cannot read a mapping as text in the list \"list\""},
        {"pairs: [{from: [x], to: [y]}, z]\n",
         "yaml: line 1, column 16: cannot read a sequence as text for key \"pairs.from\""},
        {"pairs: [{to: [y]}, z]\n", "yaml: line 1, column 14: cannot read a sequence as text for key \"pairs.to\""},
        {"pairs: [z, {to: [y]}]\n",
         "yaml: line 1, column 9: cannot read \"z\" as a from/to pair in the list \"pairs\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(decodeError(text), expected) << text;
    }
}

// Name becomes part of the test's name, so it must be unique in the list and made of letters,
// digits or underscores.
struct ErrorCase {
    const char* Name;
    const char* Text;
    const char* Expected;
};

class YamlParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(YamlParseErrors, NameLineAndColumn) {
    EXPECT_EQ(decodeError(GetParam().Text), GetParam().Expected);
}

// For tabs, the block cases expect the column of the tab itself and the flow cases that of the
// token after it, so "\tb" gives column 2. The unclosed quote is reported where the text ends,
// with its start given in brackets. In SelfReference the anchor is still unknown inside its own
// sequence, because it is registered when the sequence closes.
INSTANTIATE_TEST_SUITE_P(
    Cases, YamlParseErrors,
    ::testing::Values(
        ErrorCase{"MappingValue", "a: 1\nb: c: d\n",
                  "yaml: line 2, column 5: mapping values are not allowed in this context"},
        ErrorCase{"UnclosedQuote", "a: \"open\nb: 2\n",
                  "yaml: line 3, column 1: found unexpected end of stream (while scanning a quoted scalar at line 1, "
                  "column 4)"},
        ErrorCase{"DuplicateKey", "a: 1\nb: 2\na: 3\n",
                  "yaml: line 3, column 1: mapping key \"a\" already defined at line 1"},
        ErrorCase{"DuplicateKeyQuotedOnce", "group:\n  a: 1\n  \"a\": 2\n",
                  "yaml: line 3, column 3: mapping key \"a\" already defined at line 2"},
        ErrorCase{"DuplicateKeyInFlow", "{x: 1, x: 2}",
                  "yaml: line 1, column 8: mapping key \"x\" already defined at line 1"},
        ErrorCase{"TabIndentsBlock", "group:\n\tkey: 1\n",
                  "yaml: line 2, column 1: found a tab character used as indentation"},
        ErrorCase{"TabAfterSpaces", "group:\n  \tkey: 1\n",
                  "yaml: line 2, column 3: found a tab character used as indentation"},
        ErrorCase{"TabIndentsFlowItem", "list: [a,\n\tb]\n",
                  "yaml: line 2, column 2: found a tab character used as indentation"},
        ErrorCase{"TabIndentsFlowEnd", "list: [a,\n  b,\n\t]\n",
                  "yaml: line 3, column 2: found a tab character used as indentation"},
        ErrorCase{"TabIndentsLiteral", "text: |\n\tline\n",
                  "yaml: line 2, column 1: found a tab character used as indentation"},
        ErrorCase{"UnknownAnchor", "a: *nowhere\n", "yaml: line 1, column 4: unknown anchor \"nowhere\" referenced"},
        ErrorCase{"SelfReference", "a: &loop [*loop]\n", "yaml: line 1, column 11: unknown anchor \"loop\" referenced"},
        ErrorCase{"InvalidUtf8", "a: 1\nb: x\xff\n", "yaml: line 2, column 5: invalid leading UTF-8 octet #xFF"},
        ErrorCase{"ControlCharacter", "a: \x01\n", "yaml: line 1, column 4: control characters are not allowed #x01"}),
    [](const ::testing::TestParamInfo<ErrorCase>& test) { return std::string(test.param.Name); });

// A bare 1 is a number and a quoted "1" a text, so they are two keys, unlike a and "a", which are
// both texts and clash. The list is empty because the table has none of these keys.
TEST(YamlParse, KeysOfDifferentTypesAreNotDuplicates) {
    EXPECT_EQ(decoded("1: number\n\"1\": text\ntrue: boolean\n\"true\": text\n"), Values{});
}

// The tabs here separate tokens, lead a continued line of a quoted text, or follow the spaces that
// indent a literal block. In the last case the tab is content and must be kept.
TEST(YamlParse, TabsElsewhereAreAccepted) {
    EXPECT_EQ(decoded("a:\t1\nlist: [x,\ty]\ntext: \"one\n\ttwo\"\nblock: |\n  first\n  \tsecond\n"),
              (Values{"name=1", "list=x", "list=y", "quoted=one two", "empty=first\n\tsecond\n"}));
}

TEST(YamlParse, RefusesPathologicalNesting) {
    // The 1001st bracket is refused as it opens, so the missing closing brackets are not what gets
    // reported. The 900 levels below pass the depth check and fail only because the root is no
    // mapping.
    EXPECT_EQ(decodeError(std::string(5000, '[')), "yaml: line 1, column 1001: nested deeper than 1000 levels");
    EXPECT_EQ(decodeError(std::string(900, '[') + std::string(900, ']')),
              "yaml: line 1, column 1: cannot read a sequence as a mapping for the document");
}

// Both 017 and 0o17 are base eight, 8 + 7 = 15. Underscores may stand in the fraction too, as in
// 1_000.000_5.
TEST(YamlScalars, ParsesNumbersInEveryAcceptedForm) {
    const std::pair<const char*, double> cases[] = {
        {"0", 0},       {"1", 1},     {"-7", -7},    {"+7", 7},        {"1.5", 1.5},    {"-2.25", -2.25},
        {".5", 0.5},    {"1.", 1},    {"1e3", 1000}, {"2.5E-1", 0.25}, {"0x1F", 31},    {"0x1f", 31},
        {"-0x10", -16}, {"0o17", 15}, {"017", 15},   {"0b101", 5},     {"1_000", 1000}, {"1_000.000_5", 1000.0005},
    };
    for (const auto& [text, expected] : cases) {
        std::optional<double> value = parseNumber(text);
        // Stops the test here, as reading an empty optional on the next line would be undefined.
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_DOUBLE_EQ(*value, expected) << text;
    }
    EXPECT_EQ(parseNumber(".inf"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseNumber("-.Inf"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseNumber("+.INF"), std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so it needs isnan; the fallback 0 turns a missing value into a
    // failure.
    EXPECT_TRUE(std::isnan(parseNumber(".NaN").value_or(0)));
}

// Near misses of the accepted forms: 09 has a digit outside base eight, 1__0 doubles the
// underscore, -.nan has a sign that only .inf may take, and " 1" shows that spaces are not
// trimmed.
TEST(YamlScalars, RefusesTextsThatAreNotNumbers) {
    for (const char* text :
         {"",  "abc", "1.2.3", "09",  "0b2", "0x",        "0xg",   "1__0", "_1",   "1_",    "0x_1", "1._5", "-",
          ".", "e3",  "1e",    "1e+", "inf", ".infinity", "-.nan", "true", "1:30", "0x1.8", " 1",   "1 "}) {
        EXPECT_FALSE(parseNumber(text).has_value()) << '"' << text << '"';
    }
}

// One-digit months and days count only when a time follows: 2024-5-1 1:00:00 is a time stamp,
// 2024-5-1 alone is not. A time needs its seconds, and an offset needs digits after its sign.
TEST(YamlScalars, RecognisesTimeStamps) {
    for (const char* text : {"2024-05-01", "2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00Z", "2024-05-01t10:00:00",
                             "2024-5-1 1:00:00", "2024-05-01 10:00:00.123 -5", "2024-05-01T10:00:00.5+02"}) {
        EXPECT_TRUE(isTimeStamp(text)) << text;
    }
    for (const char* text : {"2024-5-1", "24-05-01", "2024-05-01T", "2024-05-01T10:00", "2024-05-01T10:00:00+",
                             "2024-05-01T10:00:00 +02:00x", "2024/05/01", "20240-05-01"}) {
        EXPECT_FALSE(isTimeStamp(text)) << text;
    }
}

// An empty third field means that no flag is read. Quoting turns true into a text but leaves yes a
// flag, and mixed case such as yEs is refused in either style.
TEST(YamlScalars, ReadsFlagsTrueAndFalseOnlyBare) {
    const std::tuple<const char*, ScalarStyle, std::optional<bool>> cases[] = {
        {"true", ScalarStyle::Plain, true},   {"TRUE", ScalarStyle::Plain, true}, {"true", ScalarStyle::Quoted, {}},
        {"False", ScalarStyle::Plain, false}, {"false", ScalarStyle::Quoted, {}}, {"yes", ScalarStyle::Quoted, true},
        {"Y", ScalarStyle::Plain, true},      {"ON", ScalarStyle::Quoted, true},  {"off", ScalarStyle::Plain, false},
        {"No", ScalarStyle::Quoted, false},   {"yEs", ScalarStyle::Plain, {}},    {"1", ScalarStyle::Plain, {}},
        {"", ScalarStyle::Plain, {}},
    };
    for (const auto& [text, style, expected] : cases) {
        EXPECT_EQ(parseFlag(text, style), expected) << text;
    }
}

// This check is wider than parseFlag for the yes/no words: yEs counts here in spite of its mixed
// case, so the writer quotes it. The words true and null count only in their usual case forms, so
// tRUE and nULL may stay bare.
TEST(YamlScalars, TellsWhichBareTextsReadAsSomethingElse) {
    for (const char* text : {"", "~", "null", "NULL", "true", "FALSE", "y", "N", "yes", "yEs", "oN", "OFF", "12",
                             ".inf", "0o7", "2024-05-01"}) {
        EXPECT_TRUE(readsAsNonText(text)) << '"' << text << '"';
    }
    for (const char* text : {"fcos", "nULL", "tRUE", "yess", "1.2.3", "12:30", "on call"}) {
        EXPECT_FALSE(readsAsNonText(text)) << text;
    }
}

// The write calls return nothing, so a bad text shows up only in finish(). The message has the bad
// byte escaped, which keeps the error itself readable.
TEST(YamlWriter, RefusesTextThatIsNotUtf8) {
    Writer writer;
    writer.startMapping();
    writer.writePlain("key");
    writer.writeText("bad\xff");
    writer.endMapping();
    auto written = writer.finish();
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Message, "yaml: invalid UTF-8 in \"bad\\xff\"");
}

// A file reaches the tab check in pieces, most of which take a quicker path than the byte by byte
// scan: in any split, every line's answer is that of the whole text.
TEST(TextLines, AnswerTheSameForATextInAnyPieces) {
    // Space and a are listed twice to be drawn more often. Some entries are just the beginning of
    // a longer one, so the scan also meets sequences that break off.
    const std::string bytes[] = {
        " ",    " ",        "\t",          "a", "a", "\n", "\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xC2", "\xE2\x80", "\xEF\xBB\xBF"};
    // The fixed seed repeats the same texts and splits on each run with the same standard library,
    // so a reported round can be found again.
    std::mt19937 random(20261215);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        std::uniform_int_distribution<std::size_t> pick(0, std::size(bytes) - 1);
        // Long plain stretches, so that whole pieces hold no special byte.
        for (int i = 0; i < 60; ++i) {
            text += bytes[pick(random)];
            if (random() % 4 == 0) {
                text += std::string(random() % 40, ' ') + std::string(random() % 40, 'a') + "\n";
            }
        }
        TextLines whole(text);
        TextLines pieces;
        for (std::size_t at = 0; at < text.size();) {
            // At least one byte is taken each time, so the loop ends, and at most what is left. A
            // cut may fall inside a multi-byte sequence or between \r and \n, so the scan has to
            // carry its state from piece to piece.
            std::size_t size = std::min<std::size_t>(1 + random() % 50, text.size() - at);
            pieces.scan(std::string_view(text).substr(at, size));
            at += size;
        }
        // A round adds at most 120 line breaks, one per draw and one per plain stretch, so 200
        // lines also cover questions past the end of the text.
        for (std::size_t line = 0; line < 200; ++line) {
            for (std::size_t column = 0; column < 50; ++column) {
                ASSERT_EQ(pieces.isIndentedByTab(line, column), whole.isIndentedByTab(line, column))
                    << "line " << line << ", column " << column << ", round " << round;
            }
        }
    }
}

}  // namespace
}  // namespace hostprep::state::yaml
