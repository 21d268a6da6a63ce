/*
 * Checks parseOptions and usageText through their public interface, mostly with tables of argument
 * lists and expected results. Accepted lines are compared as the one-line text that describe()
 * makes of the options, refused ones by their exact message. The number rules are tested through
 * --reboot, so they pass through the same path as a real command line. The usage text is compared
 * in full once, then again at its start and end with an unusual program name.
 */
#include "driver/options.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hostprep::driver {
namespace {

using Kind = ParseOutcome::Kind;

// The parsed options in one line, so that a table row can state them and a failure shows them.
std::string describe(const Options& options) {
    const Categories& on = options.Selected;
    std::string text =
        fmt::format("config={} status={} reboot={}", options.ConfigPath, options.StatusPath, options.RebootMinutes);
    const std::pair<const char*, bool> switches[] = {
        {"all", options.All},      {"repo", on.Repo},       {"update", on.Update},
        {"override", on.Override}, {"install", on.Install}, {"uninstall", on.Uninstall},
        {"units", on.Units},       {"images", on.Images},   {"verbose", options.Verbose},
    };
    for (const auto& [name, value] : switches) {
        // Only switches that are on are named, in the order of this array and not of the command
        // line. A switch that is missing from an expected line is therefore asserted to be off.
        if (value) {
            text += fmt::format(" {}", name);
        }
    }
    return text;
}

// The views borrow from `args` and are needed only during the call. The outcome owns its strings,
// so it can be returned after the views are gone.
ParseOutcome parse(const std::vector<std::string>& args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    return parseOptions(views);
}

// Repeats the initialisers of Options by hand, so changing a default there fails these rows. Rows
// that set a path or the delay spell the line out instead of adding to this one.
const std::string kDefaults = "config=hostprep.yaml status=hostprep-status.yaml reboot=0";

struct RunCase {
    std::vector<std::string> Args;
    std::string Expected;  // describe() of the parsed options
};

// The rows fix three rules. The last of repeated options wins, so "--install --install=0" ends
// off. A text option takes the next argument whatever it looks like, so "--config --all" sets the
// path to "--all" and leaves all off. Parsing stops at the first argument that is no option, so
// "--repo extra --install" selects only repo, and "--frobnicate" after "--" raises no error.
TEST(ParseOptions, AcceptsOptionLines) {
    const RunCase cases[] = {
        {{}, kDefaults},
        {{"-all"}, kDefaults + " all"},
        {{"--all"}, kDefaults + " all"},
        {{"--repo", "--update", "--override", "--install", "--uninstall", "--units", "--images", "--verbose"},
         kDefaults + " repo update override install uninstall units images verbose"},
        {{"--install", "--install=0"}, kDefaults},
        {{"--install=false", "--install"}, kDefaults + " install"},
        {{"-verbose=T", "-units=True", "-images=t", "-update=TRUE", "-override=1", "-uninstall=true"},
         kDefaults + " update override uninstall units images verbose"},
        {{"--repo=F", "--all=FALSE", "--units=False", "--images=f", "--verbose=0"}, kDefaults},
        {{"--config", "--all"}, "config=--all status=hostprep-status.yaml reboot=0"},
        {{"--config", "a.yaml", "-config=b.yaml"}, "config=b.yaml status=hostprep-status.yaml reboot=0"},
        {{"--config=a=b"}, "config=a=b status=hostprep-status.yaml reboot=0"},
        {{"--config="}, "config= status=hostprep-status.yaml reboot=0"},
        {{"-status", "-"}, "config=hostprep.yaml status=- reboot=0"},
        {{"--reboot", "30", "--reboot=5"}, "config=hostprep.yaml status=hostprep-status.yaml reboot=5"},
        {{"--repo", "extra", "--install"}, kDefaults + " repo"},
        {{"extra", "--repo"}, kDefaults},
        {{"--", "--repo"}, kDefaults},
        {{"--repo", "--", "--frobnicate"}, kDefaults + " repo"},
        {{"-", "--repo"}, kDefaults},
        {{"", "--repo"}, kDefaults},
    };
    for (const RunCase& c : cases) {
        // Adds the arguments to a failure report, since the line number alone is the same for all
        // rows of the loop.
        SCOPED_TRACE(testing::PrintToString(c.Args));
        ParseOutcome outcome = parse(c.Args);
        // EXPECT lets the remaining rows run after a failure. The message is streamed so that an
        // unexpected refusal shows its reason.
        EXPECT_EQ(outcome.What, Kind::Run) << outcome.Message;
        EXPECT_EQ(describe(outcome.Parsed), c.Expected);
    }
}

// Help works with one or two dashes and ignores a value, as in "--help=no" and "-h=". It ends the
// parse at once: in "-h --frobnicate" the unknown option is never reached. Only the kind and the
// empty message are checked, not the options parsed before.
TEST(ParseOptions, RecognisesHelpRequests) {
    const std::vector<std::string> lines[] = {
        {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"--help=no"}, {"-h="}, {"--repo", "--help"}, {"-h", "--frobnicate"},
    };
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(testing::PrintToString(args));
        ParseOutcome outcome = parse(args);
        EXPECT_EQ(outcome.What, Kind::Help);
        EXPECT_EQ(outcome.Message, "");
    }
}

struct ErrorCase {
    std::vector<std::string> Args;
    std::string Message;
};

// The first fault decides, so "--frobnicate -h" is an error and not a help request. Messages name
// an option with a single dash however it was typed, while the syntax errors repeat the whole
// argument, as in "--=x". In "--reboot -5" the "-5" is taken as the value and then refused,
// because '-' is not a digit. The --units row pins how quotes, backslashes, newlines and other
// unusual bytes are escaped.
TEST(ParseOptions, RefusesBadOptionLinesWithTheirMessage) {
    const ErrorCase cases[] = {
        {{"--frobnicate"}, "flag provided but not defined: -frobnicate"},
        {{"-frob=x=y"}, "flag provided but not defined: -frob"},
        {{"--All"}, "flag provided but not defined: -All"},
        {{"--frobnicate", "-h"}, "flag provided but not defined: -frobnicate"},
        {{"--repo", "--reboot=abc", "--frobnicate"}, "invalid value \"abc\" for flag -reboot: parse error"},
        {{"--reboot", "-5"}, "invalid value \"-5\" for flag -reboot: parse error"},
        {{"--reboot", "99999999999999999999"},
         "invalid value \"99999999999999999999\" for flag -reboot: value out of range"},
        {{"--install=yes"}, "invalid boolean value \"yes\" for -install: parse error"},
        {{"--all="}, "invalid boolean value \"\" for -all: parse error"},
        {{"-verbose=tRUE"}, "invalid boolean value \"tRUE\" for -verbose: parse error"},
        {{"--units=\"x\\\n\x01\xff"}, "invalid boolean value \"\\\"x\\\\\\n\\x01\\xff\" for -units: parse error"},
        {{"--config"}, "flag needs an argument: -config"},
        {{"--repo", "-status"}, "flag needs an argument: -status"},
        {{"--reboot"}, "flag needs an argument: -reboot"},
        {{"---x"}, "bad flag syntax: ---x"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"---"}, "bad flag syntax: ---"},
        {{"--repo", "-=", "--frobnicate"}, "bad flag syntax: -="},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        ParseOutcome outcome = parse(c.Args);
        EXPECT_EQ(outcome.What, Kind::Error);
        EXPECT_EQ(outcome.Message, c.Message);
    }
}

struct RebootCase {
    std::string Text;
    std::string Expected;  // the minutes, or the reason of the refusal
};

// Covers base choice, underscores, the limit and the order of checks. "010" is octal and gives 8,
// while "08" fails at the 8. 153722867 is the largest delay accepted, and one more is out of
// range. 18446744073709551615 fits in 64 bits and is refused only by that limit, whereas
// 18446744073709551616 already overflows in the scan.
TEST(ParseOptions, ReadsRebootMinutesInEveryNumberForm) {
    const RebootCase cases[] = {
        {"0", "0"},
        {"00", "0"},
        {"30", "30"},
        {"010", "8"},
        {"08", "parse error"},
        {"0x1F", "31"},
        {"0X1f", "31"},
        {"0o17", "15"},
        {"0O17", "15"},
        {"0o8", "parse error"},
        {"0b101", "5"},
        {"0B101", "5"},
        {"0b2", "parse error"},
        {"1_000", "1000"},
        {"0x_1", "1"},
        {"0b_1_0", "2"},
        {"0_1", "1"},
        {"1__0", "parse error"},
        {"_1", "parse error"},
        {"1_", "parse error"},
        {"0x_", "parse error"},
        {"0x1_", "parse error"},
        {"0_x1", "parse error"},
        {"0x", "parse error"},
        {"0b", "parse error"},
        {"0o", "parse error"},
        {"", "parse error"},
        {"+1", "parse error"},
        {"-0", "parse error"},
        {" 1", "parse error"},
        {"1 ", "parse error"},
        {"1e3", "parse error"},
        {"1.0", "parse error"},
        {"\xef\xbc\x91", "parse error"},  // a full-width digit one
        {"153722867", "153722867"},
        {"0x9299FF3", "153722867"},
        {"153722868", "value out of range"},
        {"18446744073709551615", "value out of range"},
        {"18446744073709551616", "value out of range"},
        {"0x1_0000_0000_0000_0000", "value out of range"},
        // Digits are read left to right: an overflow is found before a later bad digit or a
        // misplaced underscore, a bad digit before a later overflow.
        {"99999999999999999999x", "value out of range"},
        {"_99999999999999999999", "value out of range"},
        {"99999999999999999999_", "value out of range"},
        {"x99999999999999999999", "parse error"},
    };
    for (const RebootCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The '=' form keeps option and value in one argument, so the empty text and "-0" reach
        // the number parser as they stand.
        ParseOutcome outcome = parse({"--reboot=" + c.Text});
        // A number accepted by mistake fails here too, because its digits cannot equal "parse
        // error" or "value out of range".
        if (outcome.What == Kind::Run) {
            EXPECT_EQ(std::to_string(outcome.Parsed.RebootMinutes), c.Expected);
        } else {
            // The text is put between the quotes unescaped, so this works only for rows that
            // quoteText leaves unchanged. A row with a quote or a backslash belongs in the table
            // of refused lines.
            EXPECT_EQ(outcome.Message, fmt::format("invalid value \"{}\" for flag -reboot: {}", c.Text, c.Expected));
        }
    }
}

// The comparison is exact, so a new option, a changed help text or another default path must be
// repeated here. The options appear in the order of their names, and -reboot shows its type but no
// default.
TEST(UsageText, ListsEveryOptionWithTheProgramNameAsInvoked) {
    const std::string expected =
        "Usage of hostprep:\n"
        "hostprep [options]\n"
        "Options:\n"
        "  -all\n"
        "    \tPerform all synchronization tasks.\n"
        "  -config string\n"
        "    \tPath to the source configuration YAML file. (default \"hostprep.yaml\")\n"
        "  -images\n"
        "    \tPull and update Docker images as specified in the configuration.\n"
        "  -install\n"
        "    \tInstall RPM packages defined in the configuration.\n"
        "  -override\n"
        "    \tOverride existing RPM packages with new versions.\n"
        "  -reboot uint\n"
        "    \tMinutes to wait before rebooting after successful package work; 0 disables the reboot.\n"
        "  -repo\n"
        "    \tSynchronize RPM repositories only.\n"
        "  -status string\n"
        "    \tPath to the destination status YAML file. (default \"hostprep-status.yaml\")\n"
        "  -uninstall\n"
        "    \tUninstall RPM packages defined in the configuration.\n"
        "  -units\n"
        "    \tSynchronize systemd unit files.\n"
        "  -update\n"
        "    \tUpdate the system to the latest versions of packages.\n"
        "  -verbose\n"
        "    \tEnable verbose mode for more detailed output.\n"
        "\n"
        "Examples:\n"
        "  hostprep --config custom-config.yaml --all\n"
        "  hostprep --update --verbose\n"
        "  hostprep --install --override --reboot 30\n";
    EXPECT_EQ(usageText("hostprep"), expected);
}

TEST(UsageText, ShowsTheProgramNameVerbatim) {
    // The braces would be replaced if the name were ever used as a format string, and the space
    // shows that the name is not quoted.
    const std::string program = "./bin/{0}host prep";
    std::string text = usageText(program);
    EXPECT_THAT(text, testing::StartsWith("Usage of ./bin/{0}host prep:\n./bin/{0}host prep [options]\nOptions:\n"));
    EXPECT_THAT(text, testing::EndsWith("\nExamples:\n"
                                        "  ./bin/{0}host prep --config custom-config.yaml --all\n"
                                        "  ./bin/{0}host prep --update --verbose\n"
                                        "  ./bin/{0}host prep --install --override --reboot 30\n"));
}

}  // namespace
}  // namespace hostprep::driver
