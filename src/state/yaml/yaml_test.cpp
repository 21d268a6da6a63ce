#include "state/yaml/yaml.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "state/yaml/yaml_events.hpp"

namespace hostprep::state::yaml {
namespace {

Node parsed(std::string_view text) {
    auto document = parseDocument(text);
    EXPECT_TRUE(document.has_value()) << document.error().Message;
    return document ? *document : Node{};
}

// The text stored under `key`, or a marker that cannot be mistaken for one.
std::string textAt(const Node& mapping, std::string_view key) {
    const Node* value = findValue(mapping, key);
    return value != nullptr ? value->Text : "<missing>";
}

std::string parseError(std::string_view text) {
    auto document = parseDocument(text);
    EXPECT_FALSE(document.has_value()) << "parsed without error: " << text;
    return document ? std::string() : document.error().Message;
}

TEST(YamlParse, BuildsTreeWithStylesAndPositions) {
    Node root = parsed("name: plain\nquoted: \"~\"\nempty:\nlist:\n  - a\n  - 'b'\n");
    ASSERT_EQ(root.Kind, NodeKind::Mapping);
    ASSERT_EQ(root.Entries.size(), 4u);

    const Node* plain = findValue(root, "name");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Kind, NodeKind::Scalar);
    EXPECT_EQ(plain->Style, ScalarStyle::Plain);
    EXPECT_EQ(plain->Text, "plain");
    EXPECT_EQ(plain->Line, 1);
    EXPECT_EQ(plain->Column, 7);

    const Node* quoted = findValue(root, "quoted");
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(quoted->Kind, NodeKind::Scalar);  // a quoted ~ is a text, not a null
    EXPECT_EQ(quoted->Style, ScalarStyle::Quoted);

    const Node* empty = findValue(root, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Kind, NodeKind::Null);

    const Node* list = findValue(root, "list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Kind, NodeKind::Sequence);
    ASSERT_EQ(list->Items.size(), 2u);
    EXPECT_EQ(list->Items[1]->Text, "b");
    EXPECT_EQ(list->Items[1]->Line, 6);

    EXPECT_EQ(findValue(root, "missing"), nullptr);
}

TEST(YamlParse, EmptyStreamsAndNullDocumentsAreNull) {
    for (const char* text : {"", "   \n\n", "# only a comment\n", "~\n", "null\n", "---\n...\n"}) {
        EXPECT_EQ(parsed(text).Kind, NodeKind::Null) << text;
    }
}

TEST(YamlParse, ReadsOnlyTheFirstDocument) {
    Node root = parsed("a: 1\n---\n[not: {closed\n");
    EXPECT_EQ(textAt(root, "a"), "1");
    EXPECT_EQ(parseError("a: [1\n---\nb: 2\n"),
              "yaml: line 2, column 1: did not find expected ',' or ']' (while parsing a flow sequence at line 1, "
              "column 4)");
}

TEST(YamlParse, AliasesShareTheAnchoredNode) {
    Node root = parsed("first: &names [a, b]\nsecond: *names\n");
    const Node* first = findValue(root, "first");
    const Node* second = findValue(root, "second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first, second);
}

struct ErrorCase {
    const char* Name;
    const char* Text;
    const char* Expected;
};

class YamlParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(YamlParseErrors, NameLineAndColumn) {
    EXPECT_EQ(parseError(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YamlParseErrors,
    ::testing::Values(
        ErrorCase{"MappingValue", "a: 1\nb: c: d\n", "yaml: line 2, column 5: mapping values are not allowed in this context"},
        ErrorCase{"UnclosedQuote", "a: \"open\nb: 2\n",
                  "yaml: line 3, column 1: found unexpected end of stream (while scanning a quoted scalar at line 1, "
                  "column 4)"},
        ErrorCase{"DuplicateKey", "a: 1\nb: 2\na: 3\n", "yaml: line 3, column 1: mapping key \"a\" already defined at line 1"},
        ErrorCase{"DuplicateKeyQuotedOnce", "group:\n  a: 1\n  \"a\": 2\n",
                  "yaml: line 3, column 3: mapping key \"a\" already defined at line 2"},
        ErrorCase{"DuplicateKeyInFlow", "{x: 1, x: 2}", "yaml: line 1, column 8: mapping key \"x\" already defined at line 1"},
        ErrorCase{"TabIndentsBlock", "group:\n\tkey: 1\n", "yaml: line 2, column 1: found a tab character used as indentation"},
        ErrorCase{"TabAfterSpaces", "group:\n  \tkey: 1\n", "yaml: line 2, column 3: found a tab character used as indentation"},
        ErrorCase{"TabIndentsFlowItem", "list: [a,\n\tb]\n", "yaml: line 2, column 2: found a tab character used as indentation"},
        ErrorCase{"TabIndentsFlowEnd", "list: [a,\n  b,\n\t]\n",
                  "yaml: line 3, column 2: found a tab character used as indentation"},
        ErrorCase{"TabIndentsLiteral", "text: |\n\tline\n", "yaml: line 2, column 1: found a tab character used as indentation"},
        ErrorCase{"UnknownAnchor", "a: *nowhere\n", "yaml: line 1, column 4: unknown anchor \"nowhere\" referenced"},
        ErrorCase{"SelfReference", "a: &loop [*loop]\n", "yaml: line 1, column 11: unknown anchor \"loop\" referenced"},
        ErrorCase{"InvalidUtf8", "a: 1\nb: x\xff\n", "yaml: line 2, column 5: invalid leading UTF-8 octet #xFF"},
        ErrorCase{"ControlCharacter", "a: \x01\n", "yaml: line 1, column 4: control characters are not allowed #x01"}),
    [](const ::testing::TestParamInfo<ErrorCase>& test) { return std::string(test.param.Name); });

TEST(YamlParse, KeysOfDifferentTypesAreNotDuplicates) {
    Node root = parsed("1: number\n\"1\": text\ntrue: boolean\n\"true\": text\n");
    EXPECT_EQ(root.Entries.size(), 4u);
}

TEST(YamlParse, TabsElsewhereAreAccepted) {
    Node root = parsed("a:\t1\nlist: [x,\ty]\ntext: \"one\n\ttwo\"\nblock: |\n  first\n  \tsecond\n");
    EXPECT_EQ(textAt(root, "a"), "1");
    const Node* list = findValue(root, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Items.at(1)->Text, "y");
    EXPECT_EQ(textAt(root, "text"), "one two");
    EXPECT_EQ(textAt(root, "block"), "first\n\tsecond\n");
}

TEST(YamlParse, RefusesPathologicalNesting) {
    EXPECT_EQ(parseError(std::string(5000, '[')), "yaml: line 1, column 1001: nested deeper than 1000 levels");
    EXPECT_EQ(parsed(std::string(900, '[') + std::string(900, ']')).Kind, NodeKind::Sequence);
}

TEST(YamlScalars, ParsesNumbersInEveryAcceptedForm) {
    const std::pair<const char*, double> cases[] = {
        {"0", 0},        {"1", 1},         {"-7", -7},      {"+7", 7},         {"1.5", 1.5},   {"-2.25", -2.25},
        {".5", 0.5},     {"1.", 1},        {"1e3", 1000},   {"2.5E-1", 0.25},  {"0x1F", 31},   {"0x1f", 31},
        {"-0x10", -16},  {"0o17", 15},     {"017", 15},     {"0b101", 5},      {"1_000", 1000},
        {"1_000.000_5", 1000.0005},
    };
    for (const auto& [text, expected] : cases) {
        std::optional<double> value = parseNumber(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_DOUBLE_EQ(*value, expected) << text;
    }
    EXPECT_EQ(parseNumber(".inf"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseNumber("-.Inf"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseNumber("+.INF"), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(parseNumber(".NaN").value_or(0)));
}

TEST(YamlScalars, RefusesTextsThatAreNotNumbers) {
    for (const char* text : {"", "abc", "1.2.3", "09", "0b2", "0x", "0xg", "1__0", "_1", "1_", "0x_1", "1._5", "-", ".",
                             "e3", "1e", "1e+", "inf", ".infinity", "-.nan", "true", "1:30", "0x1.8", " 1", "1 "}) {
        EXPECT_FALSE(parseNumber(text).has_value()) << '"' << text << '"';
    }
}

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

TEST(YamlScalars, TellsWhichBareTextsReadAsSomethingElse) {
    for (const char* text : {"", "~", "null", "NULL", "true", "FALSE", "y", "N", "yes", "yEs", "oN", "OFF", "12",
                             ".inf", "0o7", "2024-05-01"}) {
        EXPECT_TRUE(readsAsNonText(text)) << '"' << text << '"';
    }
    for (const char* text : {"fcos", "nULL", "tRUE", "yess", "1.2.3", "12:30", "on call"}) {
        EXPECT_FALSE(readsAsNonText(text)) << text;
    }
}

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
    const std::string bytes[] = {" ", " ", "\t", "a", "a", "\n", "\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8",
                                 "\xE2\x80\xA9", "\xC2", "\xE2\x80", "\xEF\xBB\xBF"};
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
            std::size_t size = std::min<std::size_t>(1 + random() % 50, text.size() - at);
            pieces.scan(std::string_view(text).substr(at, size));
            at += size;
        }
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
