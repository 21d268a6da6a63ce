#include "cli/cli_fixture.hpp"

#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/startup.hpp"

namespace hostprep::testing {

namespace fs = std::filesystem;

const std::vector<std::string>& CliTest::toolNames() {
    static const std::vector<std::string> names = {"dnf", "rpm", "rpm-ostree", "ostree", "systemctl", "docker"};
    return names;
}

void CliTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "hostprep-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    tools_ = root_ / "tools";
    fs::create_directory(work_);
    fs::create_directory(tools_);
    for (const std::string& tool : toolNames()) {
        fs::copy_file(HOSTPREP_STAND_IN_TOOL, tools_ / tool);
        fs::permissions(tools_ / tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
}

void CliTest::TearDown() {
    if (pathReplaced_) {
        if (savedPath_) {
            ::setenv("PATH", savedPath_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    if (HasFailure()) {
        std::cerr << "kept the test directory " << root_ << "\n";
        return;
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string maskTimestamps(const std::string& text) {
    static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(text, stamp, "$1TIME ");
}

CliTest::Outcome CliTest::run(const std::vector<std::string>& args) {
    std::vector<std::string> argvText = {"hostprep"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::string pathVariable = "PATH=" + tools_.string();
    std::string tz = "TZ=UTC";
    std::vector<char*> envp = {pathVariable.data(), tz.data(), nullptr};

    fs::path out = root_ / "stdout", err = root_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, HOSTPREP_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    Outcome outcome;
    EXPECT_EQ(spawned, 0) << "cannot start " << HOSTPREP_BINARY;
    if (spawned != 0) {
        return outcome;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.Stdout = slurp(out);
    outcome.Stderr = maskTimestamps(slurp(err));
    return outcome;
}

std::vector<std::vector<std::string>> CliTest::calls() const {
    std::vector<std::vector<std::string>> result;
    std::istringstream log(slurp(tools_ / "calls.log"));
    for (std::string line; std::getline(log, line);) {
        std::vector<std::string> call;
        std::size_t start = 0;
        for (std::size_t sep; (sep = line.find('\037', start)) != std::string::npos; start = sep + 1) {
            call.push_back(line.substr(start, sep - start));
        }
        call.push_back(line.substr(start));
        result.push_back(std::move(call));
    }
    return result;
}

void CliTest::writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(work_ / name, std::ios::binary) << content;
}

std::string CliTest::readFile(const std::string& name) const { return slurp(work_ / name); }

bool CliTest::fileExists(const std::string& name) const { return fs::exists(work_ / name); }

void CliTest::setToolExit(const std::string& tool, int status) const {
    std::ofstream(tools_ / (tool + ".exit")) << status << "\n";
}

void CliTest::setToolSignal(const std::string& tool, const std::string& signal) const {
    std::ofstream(tools_ / (tool + ".signal")) << signal << "\n";
}

void CliTest::failToolOn(const std::string& tool, const std::vector<std::string>& arguments) const {
    std::ofstream file(tools_ / (tool + ".fail"), std::ios::app);
    for (const std::string& argument : arguments) {
        file << argument << "\n";
    }
}

void CliTest::markInstalled(const std::vector<std::string>& packages) const {
    std::ofstream file(tools_ / "installed", std::ios::app);
    for (const std::string& package : packages) {
        file << package << "\n";
    }
}

void CliTest::removeTool(const std::string& tool) const { fs::remove(tools_ / tool); }

void CliTest::putStandInsOnPath() {
    if (!pathReplaced_) {
        if (const char* value = std::getenv("PATH")) {
            savedPath_ = value;
        }
        pathReplaced_ = true;
    }
    ::setenv("PATH", tools_.c_str(), 1);
}

std::string runHostprepInProcess(std::vector<std::string> args, const driver::Actions& actions, int& exitStatus) {
    args.insert(args.begin(), "hostprep");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ::testing::internal::CaptureStderr();
    exitStatus = driver::runHostprep(static_cast<int>(args.size()), argv.data(), actions);
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace hostprep::testing
