// The conflict check must stay linear in the size of the lists: a configuration of many thousand
// packages must not turn into a quadratic number of comparisons.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "state/config/conflicts.hpp"

namespace {

using hostprep::state::Config;

std::vector<std::string> names(std::string_view prefix, std::int64_t count) {
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        list.push_back(fmt::format("{}-package-{}", prefix, i));
    }
    return list;
}

// `count` names in every compared list, no two lists sharing a name, so nothing is logged.
Config disjointConfig(std::int64_t count) {
    Config config;
    config.RpmPackages.Install = names("install", count);
    config.RpmPackages.Uninstall = names("uninstall", count);
    std::vector<std::string> from = names("from", count);
    std::vector<std::string> to = names("to", count);
    for (std::size_t i = 0; i < from.size(); ++i) {
        config.RpmPackages.Override.push_back({from[i], to[i]});
    }
    config.SystemdUnits.Enable = names("enable", count);
    config.SystemdUnits.Disable = names("disable", count);
    return config;
}

void BM_CheckConfigForConflicts(benchmark::State& state) {
    const Config config = disjointConfig(state.range(0));
    for (auto _ : state) {
        bool found = hostprep::state::checkConfigForConflicts(config);
        if (found) {
            // A logged line per name would measure the log, not the check.
            state.SkipWithError("the benchmark configuration has conflicts");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckConfigForConflicts)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);

void BM_CheckConfigForUnsafeEntries(benchmark::State& state) {
    const Config config = disjointConfig(state.range(0));
    for (auto _ : state) {
        bool found = hostprep::state::checkConfigForUnsafeEntries(config);
        if (found) {
            state.SkipWithError("the benchmark configuration has unsafe entries");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckConfigForUnsafeEntries)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);

}  // namespace
