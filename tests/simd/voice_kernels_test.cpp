// The kernels of vok.cloud~ and vok.train~ on every vector path this CPU runs, against twin
// voices on the scalar steps, bit for bit.
#include "kernel_cases.h"
#include "voice_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class VoiceKernels : public ::testing::TestWithParam<vokSimdPath> {};

TEST_P(VoiceKernels, RenderAsTheScalarSteps) {
    const voicecases::Outcome cloud = voicecases::firstCloudMismatch(GetParam(), 150, 0xc10d);
    EXPECT_EQ(cloud.mismatch, -1);
    // Most trials' grains take fast runs through the kernel.
    EXPECT_GT(cloud.rendered, 150 * 40 * 64);
    const voicecases::Outcome train = voicecases::firstTrainMismatch(GetParam(), 100, 0x7a1);
    EXPECT_EQ(train.mismatch, -1);
    EXPECT_GT(train.rendered, 100 * 40 * 64);
}

INSTANTIATE_TEST_SUITE_P(EveryVectorPath, VoiceKernels,
                         ::testing::ValuesIn(kernelcases::vectorPaths()),
                         [](const auto& info) { return std::string(vokSimdName(info.param)); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VoiceKernels);

} // namespace
