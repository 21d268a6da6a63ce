#include "actions/command.hpp"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

namespace hostprep::actions {

namespace {

// A regular file with at least one execute bit; a directory or a plain file of that name is
// passed over, as the shell does.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

std::string_view pathOfEnvironment() {
    const char* value = std::getenv("PATH");
    return value != nullptr ? value : "";
}

Command::Command(std::string name, std::vector<std::string> args)
    : name_(std::move(name)), args_(std::move(args)), path_(findInPath(name_, pathOfEnvironment())) {}

Command& Command::arg(std::string argument) {
    args_.push_back(std::move(argument));
    return *this;
}

Command& Command::installs(std::string name) {
    effect_.Installs.push_back(name);
    return arg(std::move(name));
}

Command& Command::removes(std::string name) {
    effect_.Removes.push_back(name);
    return arg(std::move(name));
}

Command& Command::asks(std::string name) {
    effect_.Asks = name;
    return arg(std::move(name));
}

Command& Command::staged() {
    effect_.Staged = true;
    return *this;
}

Result<std::string> findInPath(const std::string& name, std::string_view pathVariable) {
    // Only a bare name is looked up; one with a slash would name a file relative to somewhere.
    if (!name.empty() && name.find('/') == std::string::npos) {
        while (true) {
            std::size_t colon = pathVariable.find(':');
            std::string_view directory = pathVariable.substr(0, colon);
            // An empty or relative entry would find tools in the working directory; skip it.
            if (!directory.empty() && directory.front() == '/') {
                std::string candidate(directory);
                candidate.append("/").append(name);
                if (isExecutableFile(candidate)) {
                    return candidate;
                }
            }
            if (colon == std::string_view::npos) {
                break;
            }
            pathVariable.remove_prefix(colon + 1);
        }
    }
    return Error{"exec: \"" + name + "\": executable file not found in $PATH"};
}

std::string describeExitStatus(const ExitStatus& status) {
    if (status.How == ExitStatus::Kind::Exited) {
        return "exit status " + std::to_string(status.Value);
    }
    const char* description = ::sigdescr_np(status.Value);
    std::string name = description != nullptr ? description : "signal " + std::to_string(status.Value);
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
}

}  // namespace hostprep::actions
