#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_fixture.hpp"

namespace hostprep::testing {

// A configuration with two repositories to enable (one with a blank inside) and one to disable,
// one package swap, two packages to install and two to remove, one unit each way and one image.
inline std::string fullConfig(const std::string& variant) {
    return "variant: \"" + variant + "\"\n" + R"(version: 1
rpm_repositories:
  add:
    - base
    - my repo
  remove:
    - old
rpm_packages:
  install:
    - a
    - b
  uninstall:
    - c
    - d
  override:
    - from: e
      to: f
systemd_units:
  enable:
    - x.service
  disable:
    - y.service
docker_images:
  pull:
    - registry.example/img:latest
)";
}

// The value of `key` in `group` of the status file's text, or "" when there is none.
inline std::string statusValue(const std::string& status, const std::string& group, const std::string& key) {
    std::istringstream lines(status);
    bool inGroup = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            inGroup = line == group + ":";
            continue;
        }
        std::size_t start = line.find_first_not_of(' ');
        if (inGroup && start != std::string::npos && line.compare(start, key.size() + 2, key + ": ") == 0) {
            return line.substr(start + key.size() + 2);
        }
    }
    return "";
}

// The log lines of the tasks: after the version line, up to the status report.
inline std::string taskLines(const std::string& stderrText) {
    const std::string versionLine = "TIME Config version: 1.0\n";
    std::size_t start = stderrText.find(versionLine);
    if (start == std::string::npos) {
        return "no version line in:\n" + stderrText;
    }
    start += versionLine.size();
    std::size_t end = stderrText.find("TIME Status:\n", start);
    return stderrText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Black-box runs of the actions, with a look at the status file they leave.
class ActionsCli : public CliTest {
protected:
    std::string status(const std::string& group, const std::string& key) const {
        return statusValue(readFile("hostprep-status.yaml"), group, key);
    }
};

}  // namespace hostprep::testing
