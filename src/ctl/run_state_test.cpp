/*
 * Feeds sample systemctl answers and hand-made lock holders to the formatters, so neither systemd
 * nor a running hostprep is needed. Parsing and wording are checked together, through the final
 * text.
 */
#include "ctl/run_state.hpp"

#include <gtest/gtest.h>

namespace hostprep::ctl {
namespace {

TEST(RunState, TheUnitsVerdictFromSystemdsProperties) {
    struct Case {
        std::string Properties;  // as systemctl show prints them
        std::string Said;
    };
    // The skipped case and the "not run" case differ only in ConditionResult, and both have
    // ExecMainStatus=0 with no end time. They show that this 0 is not reported as a successful
    // run. The last case has no text because a unit that is not found gives no unit line.
    const Case cases[] = {
        {"LoadState=loaded\nActiveState=inactive\nResult=success\nExecMainStatus=0\n"
         "ExecMainExitTimestamp=Sat 2026-12-19 17:00:00 UTC\nConditionResult=yes\n",
         "hostprep.service: last run success, exit status 0, ended Sat 2026-12-19 17:00:00 UTC\n"},
        {"LoadState=loaded\nActiveState=failed\nResult=exit-code\nExecMainStatus=1\n"
         "ExecMainExitTimestamp=Sat 2026-12-19 17:00:00 UTC\nConditionResult=yes\n",
         "hostprep.service: last run exit-code, exit status 1, ended Sat 2026-12-19 17:00:00 UTC\n"},
        {"LoadState=loaded\nActiveState=inactive\nResult=success\nExecMainStatus=0\nExecMainExitTimestamp=\n"
         "ConditionResult=no\n",
         "hostprep.service: skipped at its last start: a condition was not met\n"},
        {"LoadState=loaded\nActiveState=inactive\nResult=success\nExecMainStatus=0\nExecMainExitTimestamp=\n"
         "ConditionResult=yes\n",
         "hostprep.service: not run since boot\n"},
        {"LoadState=loaded\nActiveState=activating\nResult=success\nExecMainExitTimestamp=\n",
         "hostprep.service: running\n"},
        {"LoadState=not-found\nActiveState=inactive\n", ""},
    };
    for (const Case& example : cases) {
        // No holder is passed, so each text ends with the same "run now: none" line.
        EXPECT_EQ(runStateText(unitRunOfProperties(example.Properties), std::nullopt), example.Said + "run now: none\n")
            << example.Properties;
    }
    // These three cover the states of WaitingToReboot: true, unknown and false. Unknown must not
    // read as "working".
    EXPECT_EQ(runStateText(std::nullopt, LockHolder{42, true}), "run now: pid 42, waiting to reboot\n");
    EXPECT_EQ(runStateText(std::nullopt, LockHolder{42, std::nullopt}),
              "run now: pid 42, whether it waits to reboot cannot be read\n");
    EXPECT_EQ(runStateJson(std::nullopt, LockHolder{42, false}),
              R"("unit":null,"run_now":{"pid":42,"waiting_to_reboot":false})");
}

}  // namespace
}  // namespace hostprep::ctl
