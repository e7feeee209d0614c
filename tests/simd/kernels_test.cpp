// Every vector kernel this CPU runs against the scalar renderers, bit for bit, on random grains
// of both voices; the choice of kernels from VOK_SIMD.
#include "kernel_cases.h"
#include "simd/vokSimd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kernelcases;

// The parameter is the path under test, so each case below runs once for every entry of
// vectorPaths().
class Kernels : public ::testing::TestWithParam<vokSimdPath> {};

TEST_P(Kernels, RenderAsTheScalarRenderers) {
    // Stops the test if the table belongs to another path, since the comparisons below would then
    // say nothing about this one.
    ASSERT_EQ(vokSimdKernelsFor(GetParam()).path, GetParam());
    // A result of -1 stands for no mismatch, and the fixed seeds make a failing case come back on
    // every run.
    EXPECT_EQ(firstPulsaretMismatch(GetParam(), 1500, 0x9a15e7), -1);
    EXPECT_EQ(firstSampleMismatch(GetParam(), 1500, 0x5a3971e), -1);
}

TEST_P(Kernels, FollowTheScalarFastStepWhereRoundingCarriesAPositionTo1) {
    EXPECT_EQ(degenerateMismatches(GetParam()), std::vector<int>{});
}

TEST_P(Kernels, ReadTheLastFramesOfTheirTablesAsTheScalarRenderers) {
    EXPECT_EQ(lastFrameMismatches(GetParam()), std::vector<int>{});
}

TEST_P(Kernels, TakeASharedEnvelopeAsTheScalarRenderersReadTheWindow) {
    EXPECT_EQ(sharedEnvelopeMismatches(GetParam()), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(EveryVectorPath, Kernels, ::testing::ValuesIn(vectorPaths()),
                         [](const auto& info) { return std::string(vokSimdName(info.param)); });
// Where vectorPaths() is empty the suite has no instances, which GoogleTest would otherwise report
// as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Kernels);

TEST(Choice, NamesArePathsTheCpuRunsOrRefused) {
    EXPECT_EQ(vokSimdParse("scalar").refusal, nullptr);
    EXPECT_EQ(vokSimdParse("scalar").path, vokSimdPath::Scalar);
    for (const vokSimdPath path : {vokSimdPath::Avx2, vokSimdPath::Avx512, vokSimdPath::Neon}) {
        // Parsing a known name yields its path even when the CPU can't run it; only the refusal
        // tells the two cases apart.
        const vokSimdRequest request = vokSimdParse(vokSimdName(path));
        EXPECT_EQ(request.path, path);
        EXPECT_EQ(request.refusal == nullptr, vokSimdSupported(path)) << vokSimdName(path);
        // A path this build or CPU cannot run hands out no kernels.
        EXPECT_EQ(vokSimdKernelsFor(path).pulsar != nullptr, vokSimdSupported(path));
    }
    // Matching is exact: upper case, a shortened name or a trailing space is refused.
    for (const char* unknown : {"", "AVX2", "avx", "sse", "avx2 ", "best"}) {
        EXPECT_NE(vokSimdParse(unknown).refusal, nullptr) << unknown;
    }
    EXPECT_TRUE(vokSimdSupported(vokSimdBest()));
}

TEST(Choice, TheProcessRunsTheForcedPathOrTheBest) {
    const char* forced = std::getenv("VOK_SIMD");
    const vokSimdKernels chosen = vokSimdChosen();
    // An empty variable counts as unset and expects the best path.
    if (forced != nullptr && *forced != '\0') {
        EXPECT_STREQ(vokSimdName(chosen.path), forced);
    } else {
        EXPECT_EQ(chosen.path, vokSimdBest());
    }
}

} // namespace
