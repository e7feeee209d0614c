// The spread statistics every benchmark reports beside Google Benchmark's mean, median and
// standard deviation.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace vokbench {

/// Adds the smallest and the largest repetition to a benchmark's aggregates.
inline benchmark::internal::Benchmark* withStatistics(benchmark::internal::Benchmark* b) {
    return b
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) {
            return *std::max_element(v.begin(), v.end());
        });
}

} // namespace vokbench
