// Fuzz target: the text of a status file, read, written back and read again, as every recorded
// flag does to the file. Whatever the reader accepts must be written, and must read back as the
// same record; otherwise a run would lose or change what an earlier run recorded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/status/status_file.hpp"

namespace {

using hostprep::state::ConfigInit;

bool sameRecord(const ConfigInit& a, const ConfigInit& b) {
    return a.System.DeployedAt == b.System.DeployedAt && a.System.Rebooted == b.System.Rebooted &&
           a.RpmRepositories.Add == b.RpmRepositories.Add && a.RpmRepositories.Remove == b.RpmRepositories.Remove &&
           a.RpmPackages.Update == b.RpmPackages.Update && a.RpmPackages.Override == b.RpmPackages.Override &&
           a.RpmPackages.Install == b.RpmPackages.Install && a.RpmPackages.Uninstall == b.RpmPackages.Uninstall &&
           a.SystemdUnits.Enable == b.SystemdUnits.Enable && a.SystemdUnits.Disable == b.SystemdUnits.Disable &&
           a.DockerImages.Pull == b.DockerImages.Pull;
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "status: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = hostprep::state::parseConfigInit(text);
    if (!first) {
        if (first.error().Message.empty()) {
            fail("refused with an empty error text", "");
        }
        return 0;
    }
    auto written = hostprep::state::encodeConfigInit(*first);
    if (!written) {
        fail("a record the reader accepted cannot be written:", written.error().Message);
    }
    auto second = hostprep::state::parseConfigInit(*written);
    if (!second) {
        fail("the written file does not read back:", *written + "\n" + second.error().Message);
    }
    if (!sameRecord(*first, *second)) {
        fail("the written file reads back as another record:", *written);
    }
    return 0;
}
