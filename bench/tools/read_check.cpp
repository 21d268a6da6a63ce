// Reading a configuration and checking it, without running anything: what hostprep does before
// its first task, linked from hostprep_core.
// Usage: read-check FILE             reads FILE and runs both checks; exit status 0 when the file
//                                    reads and has no conflicts and no unsafe entries
//        read-check FILE --conflicts ROUNDS
//                                    reads FILE once, then times the conflict check ROUNDS times
//                                    and prints the median in microseconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "state/config/config.hpp"
#include "state/config/conflicts.hpp"

namespace {

using hostprep::state::Config;

int timeConflictCheck(const Config& config, int rounds) {
    std::vector<double> micros;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        bool found = hostprep::state::checkConfigForConflicts(config);
        std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        if (found) {
            std::fprintf(stderr, "read-check: the configuration has conflicts\n");
            return 1;
        }
        micros.push_back(took.count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%.1f\n", micros[micros.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--conflicts")) {
        std::fprintf(stderr, "usage: read-check FILE [--conflicts ROUNDS]\n");
        return 2;
    }
    auto config = hostprep::state::readConfig(argv[1]);
    if (!config) {
        std::fprintf(stderr, "read-check: %s\n", config.error().Message.c_str());
        return 1;
    }
    if (argc == 4) {
        return timeConflictCheck(*config, std::max(1, std::atoi(argv[3])));
    }
    bool faulty =
        hostprep::state::checkConfigForConflicts(*config) || hostprep::state::checkConfigForUnsafeEntries(*config);
    return faulty ? 1 : 0;
}
