// vok.train~ when memory runs out while it is made: each allocation of its creation (the voice,
// its pulse pool, the tables of the buffers it is given, the buffer references, the qelem and
// the outlets) fails in turn, and each time the object is refused with one console line, no
// exception reaches the host and nothing is leaked.
#include "train/train_record.h"

#include "tests/support/creation_failure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TrainCreation, EveryAllocationThatFailsRefusesTheObjectAndLeavesNothing) {
    vokhost::setSearchPath({VOK_TRAIN_DIR});
    ASSERT_TRUE(vokhost::load("vok.train~"));
    constexpr std::int64_t kFrames = 256;
    vokhost::BufferData shape{kFrames, 1, 44100.0, std::vector<float>(kFrames)};
    for (std::int64_t k = 0; k < kFrames; ++k) {
        shape.samples[static_cast<std::size_t>(k)] =
            static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(k) / kFrames));
    }
    ASSERT_TRUE(vokhost::setBuffer("train-fail", shape));
    constexpr int kVoices = 16;
    const std::vector<std::size_t> voice = {sizeof(vokTrain), kVoices * sizeof(vokPulse)};
    std::vector<std::size_t> tables = voice;
    tables.push_back(sizeof(vokShapeSet));
    tables.push_back(kFrames * sizeof(float)); // the copy of the buffer
    for (const auto& [line, expected] :
         {std::pair{"vok.train~ @voices 16", voice},
          std::pair{"vok.train~ train-fail train-fail @voices 16", tables}}) {
        creationFailure::expectEveryFailureRefused(line, "vok.train~", sizeof(vokTrain), expected);
    }
    vokhost::deleteBuffer("train-fail");
}

} // namespace
