#include "cli/cli_fixture.hpp"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/startup.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::testing {

namespace fs = std::filesystem;

// Copies the stand-in `source` to `target`, executable for its owner and group.
static void copyStandIn(const fs::path& source, const fs::path& target) {
    fs::copy_file(source, target);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

const std::vector<std::string>& CliTest::toolNames() {
    static const std::vector<std::string> names = {"dnf", "rpm", "rpm-ostree", "ostree", "systemctl", "docker"};
    return names;
}

void CliTest::SetUp() {
    work_ = root_ / "work";
    tools_ = root_ / "tools";
    fs::create_directory(work_);
    fs::create_directory(tools_);
    for (const std::string& tool : toolNames()) {
        copyStandIn(HOSTPREP_STAND_IN_TOOL, tools_ / tool);
    }
}

void CliTest::TearDown() {
    // Restores only what a test replaced. An empty savedPath_ with pathReplaced_ set means PATH
    // was unset before, so it is unset again rather than left as an empty string.
    if (savedDirectory_) {
        fs::current_path(*savedDirectory_);
    }
    if (pathReplaced_) {
        if (savedPath_) {
            ::setenv("PATH", savedPath_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    if (HasFailure()) {
        scratch_.keep();
    }
}

// A file that cannot be opened reads as an empty string, which is why calls() gives an empty list
// before any tool has run.
static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string maskTimestamps(const std::string& text) {
    // The group captures the newline before the stamp and $1 puts it back, so lines stay separate.
    // "2024/01/02 03:04:05 Error" becomes "TIME Error", while a stamp in the middle of a line
    // stays.
    static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(text, stamp, "$1TIME ");
}

CliTest::Started CliTest::start(const std::vector<std::string>& args, const ChildSetup& setup,
                                const std::string& name) {
    std::vector<std::string> argvText = launcher_;
    // Without a launcher the child execs binary_ but sees program_ as argv[0]. With launcher_
    // {"/bin/t", "-f"} it execs /bin/t with argv "/bin/t", "-f", binary_, then `args`. execve()
    // does not search PATH, so the launcher's first element must be a path.
    argvText.push_back(launcher_.empty() ? program_ : binary_);
    argvText.insert(argvText.end(), args.begin(), args.end());
    const std::string program = launcher_.empty() ? binary_ : launcher_.front();
    // These pointers refer into argvText, which must not grow or be destroyed before the exec.
    std::vector<char*> argv;
    for (std::string& arg : argvText) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The environment is built from nothing: no variable of the test process reaches the child
    // unless it is in extraEnvironment_.
    std::string pathVariable = "PATH=" + tools_.string();
    std::string tz = "TZ=UTC";
    std::vector<std::string> environment = extraEnvironment_;
    std::vector<char*> envp = {pathVariable.data(), tz.data()};
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    // Both files are truncated on opening, so a second run with the same `name` overwrites the
    // first one's output. The name "2" gives stdout2 and stderr2.
    Started started{-1, root_ / ("stdout" + name), root_ / ("stderr" + name)};
    // Everything the child needs is prepared before the fork: after it, only system calls.
    const char* work = work_.c_str();
    const char* out = started.Stdout.c_str();
    const char* err = started.Stderr.c_str();
    started.Pid = ::fork();
    if (started.Pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed preparation ends the child with 126 and a failed exec with 127. _exit() skips
        // the exit handlers and stdio buffers inherited from the test process.
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(work) != 0) {
            ::_exit(126);
        }
        for (int fd : {in, o, e}) {
            // A descriptor of 2 or below is itself one of the standard streams and must stay open.
            if (fd > 2) {
                ::close(fd);
            }
        }
        if (setup) {
            setup();
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    EXPECT_GT(started.Pid, 0) << "cannot fork";
    return started;
}

CliTest::Outcome CliTest::finish(const Started& started) {
    Outcome outcome;
    // After a failed fork Pid is -1, which waitpid() would take as "any child"; the default
    // outcome with exit status -1 is returned instead.
    if (started.Pid <= 0) {
        return outcome;
    }
    int status = 0;
    while (waitpid(started.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A run killed by SIGKILL (9) gives 137, the same value as a program that exits with 137
    // itself.
    outcome.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.Stdout = slurp(started.Stdout);
    outcome.Stderr = maskTimestamps(slurp(started.Stderr));
    return outcome;
}

CliTest::Outcome CliTest::run(const std::vector<std::string>& args, const ChildSetup& setup) {
    return finish(start(args, setup));
}

Calls CliTest::calls() const {
    Calls result;
    std::istringstream log(slurp(tools_ / "calls.log"));
    for (std::string line; std::getline(log, line);) {
        std::vector<std::string> call;
        std::size_t start = 0;
        // Fields are separated by the byte with octal value 037, so arguments with spaces stay
        // whole: "rpm\037-q\037a" gives {"rpm", "-q", "a"}. Empty arguments are kept.
        for (std::size_t sep; (sep = line.find('\037', start)) != std::string::npos; start = sep + 1) {
            call.push_back(line.substr(start, sep - start));
        }
        // What follows the last separator is the final field, or the whole line for a call without
        // arguments.
        call.push_back(line.substr(start));
        result.push_back(std::move(call));
    }
    return result;
}

void CliTest::writeFile(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of the statement, so the content is written out
    // before a run starts. `name` may step out of the work directory, as "../tools/installed"
    // does.
    std::ofstream(work_ / name, std::ios::binary) << content;
}

std::string CliTest::readFile(const std::string& name) const {
    return slurp(work_ / name);
}

bool CliTest::fileExists(const std::string& name) const {
    return fs::exists(work_ / name);
}

void CliTest::setToolExit(const std::string& tool, int status) const {
    std::ofstream(tools_ / (tool + ".exit")) << status << "\n";
}

void CliTest::setToolSignal(const std::string& tool, const std::string& signal) const {
    std::ofstream(tools_ / (tool + ".signal")) << signal << "\n";
}

void CliTest::failToolOn(const std::string& tool, const std::vector<std::string>& arguments) const {
    // Appends, so repeated calls add up, whereas setToolExit() and setToolSignal() replace the
    // earlier setting.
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

void CliTest::removeTool(const std::string& tool) const {
    fs::remove(tools_ / tool);
}

void CliTest::installDnf5StandIn(const std::string& name) const {
    copyStandIn(fs::path(HOSTPREP_STAND_IN_TOOL).parent_path() / "dnf5-stand-in.sh", tools_ / name);
}

void CliTest::useDnf5() const {
    installDnf5StandIn();
    removeTool("dnf");
    fs::create_symlink("dnf5", tools_ / "dnf");
}

void CliTest::declareRepositories(const std::vector<std::string>& ids) const {
    std::ofstream file(tools_ / "repos", std::ios::app);
    for (const std::string& id : ids) {
        file << id << "\n";
    }
}

void CliTest::offerPackages(const std::vector<std::string>& names) const {
    std::ofstream file(tools_ / "available", std::ios::app);
    for (const std::string& name : names) {
        file << name << "\n";
    }
}

void CliTest::addGate(const std::string& tool) const {
    fs::path gate = tools_ / (tool + ".gate");
    // mkfifo() fails on an existing name, so a tool can have only one gate at a time.
    EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0) << "mkfifo " << gate;
}

int CliTest::awaitToolAtGate(const std::string& tool) const {
    fs::path gate = tools_ / (tool + ".gate");
    // A non-blocking open for writing fails with ENXIO until a reader has the FIFO open. The
    // bound only keeps a broken run from hanging the suite; a tool normally arrives at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Close-on-exec keeps this write end out of programs started later, which would otherwise
        // hold the FIFO open after openGate() closes it.
        int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            fs::remove(gate);  // the waiting call keeps its end; later calls find no gate
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop retries after every failed open, so a gate that was never added also ends here,
    // after the full 30 seconds.
    ADD_FAILURE() << "no call of " << tool << " reached its gate";
    return -1;
}

void CliTest::openGate(int gate) {
    // Accepts the -1 of a failed awaitToolAtGate(), so callers can pass its result on unchecked.
    if (gate >= 0) {
        EXPECT_EQ(::write(gate, "go\n", 3), 3);
        ::close(gate);
    }
}

void CliTest::putStandInsOnPath() {
    // Only the first call saves the value; a second would otherwise record tools_ as the PATH to
    // restore.
    if (!pathReplaced_) {
        if (const char* value = std::getenv("PATH")) {
            savedPath_ = value;
        }
        pathReplaced_ = true;
    }
    ::setenv("PATH", tools_.c_str(), 1);
}

void CliTest::enterWorkDirectory() {
    if (!savedDirectory_) {
        savedDirectory_ = fs::current_path();
    }
    fs::current_path(work_);
}

void CliTest::writeWholeCycleConfig() const {
    writeFile("hostprep.yaml", R"(variant: fedora
version: 1
rpm_repositories:
  add: [base]
  remove: [old]
rpm_packages:
  install: [a]
  uninstall: [c]
  override:
    - {from: e, to: f}
systemd_units:
  enable: [x.service]
  disable: [y.service]
docker_images:
  pull: [img]
)");
    markInstalled({"c"});
}

void StatusFolderCliTest::SetUp() {
    // Must run first: it sets work_ and tools_, which the config, the installed list and
    // statusPath() depend on.
    CliTest::SetUp();
    writeWholeCycleConfig();
    fs::create_directory(statusPath().parent_path());
}

std::optional<std::vector<bool>> StatusFolderCliTest::recordedFlags(
    const std::vector<std::string_view>& statusKeys) const {
    std::vector<bool> flags(statusKeys.size(), false);
    if (!fs::exists(statusPath())) {
        return flags;
    }
    Result<state::ConfigInit> init = state::parseConfigInit(slurp(statusPath()));
    if (!init) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < statusKeys.size(); ++i) {
        // The result is dereferenced without a check, so each key must be one that statusFlag()
        // knows.
        flags[i] = *state::statusFlag(*init, statusKeys[i]);
    }
    return flags;
}

std::vector<std::string> StatusFolderCliTest::strayEntries() const {
    const std::string status = statusPath().filename().string();
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(statusPath().parent_path())) {
        std::string name = entry.path().filename().string();
        // Whatever else is in the folder counts, such as a temporary file left by an interrupted
        // write.
        if (name != status && name != status + ".lock") {
            stray.push_back(name);
        }
    }
    return stray;
}

std::string runHostprepInProcess(std::vector<std::string> args, const driver::Actions& actions, int& exitStatus) {
    // Inserted before the pointers are taken, since growing the vector could move its strings.
    // `args` {"--all"} gives an argument count of 2, with the closing null not counted.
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
