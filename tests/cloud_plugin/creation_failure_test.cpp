// vok.cloud~ when memory runs out while it is made: each allocation of its creation (the voice
// slots, the voice, its grain pool and lists, the live ring, the clock and the outlets) fails in
// turn, and each time the object is refused with one console line, no exception reaches the
// host and nothing is leaked.
#include "cloud/cloud_record.h"

#include "tests/support/creation_failure.h"

#include <gtest/gtest.h>

namespace {

constexpr double kSr = 44100.0;

TEST(CloudCreation, EveryAllocationThatFailsRefusesTheObjectAndLeavesNothing) {
    vokhost::setSearchPath({VOK_CLOUD_DIR});
    ASSERT_TRUE(vokhost::load("vok.cloud~"));
    vokhost::setSampleRate(kSr);
    ASSERT_TRUE(vokhost::createBuffer("cloud-fail", 100, 1, kSr));
    constexpr std::size_t kPool = 2 * 8; // two grains a voice
    const std::vector<std::size_t> voice = {sizeof(vokCloud), kPool * sizeof(vokCloudGrain),
                                            kPool * sizeof(int)};
    std::vector<std::size_t> live = voice;
    live.push_back(sizeof(vokCloudRing));
    live.push_back(static_cast<std::size_t>(vokCloud::ringFrames(0.5, kSr)) * sizeof(float));
    struct Case {
        const char* line;
        const std::vector<std::size_t>& expected;
    };
    for (const Case& c : {Case{"vok.cloud~ @voices 8", voice},
                          Case{"vok.cloud~ cloud-fail cloud-fail @voices 8", voice},
                          Case{"vok.cloud~ @voices 8 @live 1 @buffersize 0.5", live}}) {
        creationFailure::expectEveryFailureRefused(c.line, "vok.cloud~", sizeof(vokCloudVoices),
                                                   c.expected);
    }
    vokhost::deleteBuffer("cloud-fail");
}

} // namespace
