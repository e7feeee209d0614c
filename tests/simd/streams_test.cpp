// Both voices' grain streams through the engine with each vector kernel the CPU runs, against a
// twin voice on the scalar renderer: grains that start, end, wrap and take guarded chunks within
// blocks of many lengths, in the engine's order of sums, the same bits in every block.
#include "density/vokDensity.h"
#include "kernel_cases.h"
#include "pulsaret/vokPulsaret.h"
#include "simd/vokSimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace kernelcases;

// Grain-samples the kernels rendered, counted by wrappers around them.
std::int64_t gRendered = 0;
// The kernels that the counting wrappers forward to. They are global because a kernel is a plain
// function pointer and can't carry state, so one path can be wrapped at a time.
vokSimdKernels gWrapped;

// Has the exact signature of the pulsar kernel, so that it can stand in the table in its place. It
// changes nothing in the arguments, and the output stays that of the wrapped kernel.
void countPulsars(vokGrain* pool, const int* order, int count, const vokTable& wave1,
                  const vokTable& window, const vokTable& wave2, bool interp,
                  const vokSharedEnvelope& envelope, double* left, double* right,
                  std::int64_t n) noexcept VOK_NONBLOCKING {
    // Each of the count grains is rendered over n samples, so 3 grains over 64 samples add 192.
    gRendered += count * n;
    gWrapped.pulsar(pool, order, count, wave1, window, wave2, interp, envelope, left, right, n);
}

void countSamples(vokGrain* pool, const int* order, int count, const vokTable& sample,
                  const vokTable& window, double direction, bool interp,
                  const vokSharedEnvelope& envelope, double* left, double* right,
                  std::int64_t n) noexcept VOK_NONBLOCKING {
    gRendered += count * n;
    gWrapped.sample(pool, order, count, sample, window, direction, interp, envelope, left, right,
                    n);
}

// The path's kernels behind the counting wrappers.
vokSimdKernels counted(vokSimdPath path) {
    // The real table is kept before the copy below is changed. Putting the wrappers into gWrapped
    // itself would make them call themselves without end.
    gWrapped = vokSimdKernelsFor(path);
    // The count starts again for each trial, so a trial can't pass on samples rendered in an
    // earlier one.
    gRendered = 0;
    vokSimdKernels k = gWrapped;
    k.pulsar = countPulsars;
    k.sample = countSamples;
    return k;
}

// Runs two voices block by block and compares their outputs; returns the samples rendered.
template <class Voice, class Block>
std::int64_t compareStreams(Random& random, Voice& vector, Voice& scalar, Block block) {
    // An estimate of the work, added up block by block, for the callers to hold against gRendered.
    std::int64_t total = 0;
    for (int b = 0; b < 400; ++b) {
        // A few samples, up to 512, or the usual 64.
        const int kind = random.pick(4);
        // The length is drawn once and given to both voices. Different lengths would move the
        // block borders, and with them the places where grains fall back to the scalar renderer.
        const std::int64_t n =
            kind == 0 ? 1 + random.pick(16) : (kind == 1 ? 1 + random.pick(512) : 64);
        // One buffer holds four runs of n: the vector voice's left and right, then the scalar
        // voice's. With n = 64 the scalar pair starts at 128, so a single comparison of 2n doubles
        // covers both channels.
        std::vector<double> out(static_cast<std::size_t>(4 * n));
        block(vector, out.data(), out.data() + n, n);
        block(scalar, out.data() + 2 * n, out.data() + 3 * n, n);
        // Comparing bytes is stricter than comparing values, as it tells 0.0 from -0.0. The grain
        // counts must agree too, which catches a grain that ends at the wrong time without being
        // heard in this block.
        const bool same =
            std::memcmp(out.data(), out.data() + 2 * n, 2 * n * sizeof(double)) == 0 &&
            vector.activeCount == scalar.activeCount;
        EXPECT_TRUE(same) << "block " << b;
        // Once the voices differ, later blocks would only repeat the failure. The loop is left by
        // hand because ASSERT_TRUE can't be used in a function that returns a value.
        if (!same) {
            break;
        }
        // Takes the grains alive at the end of the block as if they had sounded throughout: 10
        // grains after 64 samples add 640. Grains that ended within the block are missed and new
        // ones counted in full, so callers ask only for a rough share.
        total += n * vector.activeCount;
    }
    return total;
}

class Streams : public ::testing::TestWithParam<vokSimdPath> {};

TEST_P(Streams, PulsaretsSoundAsOnTheScalarRenderer) {
    Random random(0x5742e);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(trial);
        Tables tables(random, 3);
        // The twins have the same capacity and rate, and below the same seed and settings, so that
        // they start the same grains at the same samples. Only their kernel tables differ.
        vokPulsaret vector(256, 48000.0);
        vokPulsaret scalar(256, 48000.0);
        vector.simd = counted(GetParam());
        scalar.simd = vokSimdKernels{};
        for (vokPulsaret* v : {&vector, &scalar}) {
            v->setSeed(100 + trial);
            v->setToggle(1);
            v->setInterp(trial % 2);
            v->setDensity(3000.0);
            v->setRndDensity(0.8);
            v->setLength(30.0);
            v->setRndLength(0.8);
            // Both signs are covered: 300 in the first three trials, -700 in the last three.
            v->setCps(trial < 3 ? 300.0 : -700.0);
            v->setRndCps(24.0);
            // Runs from -12 to 8 in steps of 4, passing through exactly 0 at trial 3.
            v->setGlisson(trial * 4.0 - 12.0);
            v->setRndGlisson(6.0);
            v->setRndMorph(1.0);
            // Attack climbs from 0 to 0.5 while decay falls from 0.6 to 0.1, so their sum stays at
            // 0.6 and the first trial has no attack at all.
            v->setAttack(0.1 * trial);
            v->setDecay(0.6 - 0.1 * trial);
            v->setWidth(0.6);
        }
        const std::int64_t grainSamples = compareStreams(
            random, vector, scalar,
            [&](vokPulsaret& v, double* left, double* right, std::int64_t n) {
                v.Processing(left, right, n, tables.views[0], tables.views[1], tables.views[2]);
            });
        // A good share of the work went through the kernel: grains that start or end within a
        // block take the scalar renderer there.
        EXPECT_GT(gRendered, grainSamples / 5);
    }
}

TEST_P(Streams, SampleGrainsSoundAsOnTheScalarRenderer) {
    Random random(0xd3a5e);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(trial);
        // Samples long enough for steps below the fast limit.
        Tables tables(random, 2, 1000);
        vokDensity vector(64, 48000.0);
        vokDensity scalar(64, 48000.0);
        vector.simd = counted(GetParam());
        scalar.simd = vokSimdKernels{};
        for (vokDensity* v : {&vector, &scalar}) {
            v->setSeed(200 + trial);
            v->setToggle(1);
            v->setInterp(trial % 2);
            v->setDensity(3000.0);
            v->setRndDensity(0.8);
            v->setLength(25.0);
            v->setRndLength(0.8);
            // Goes from -12 at trial 0 to 13 at trial 5, before the random part is added.
            v->setPitch(trial * 5.0 - 12.0);
            v->setRndPitch(19.0);
            v->setPhase(0.1 * trial);
            v->setWidth(0.7);
            v->setInvert(trial >= 3 ? 1 : 0);
        }
        const std::int64_t grainSamples =
            compareStreams(random, vector, scalar,
                           [&](vokDensity& v, double* left, double* right, std::int64_t n) {
                               v.Processing(left, right, n, tables.views[0], tables.views[1]);
                           });
        // The comparison is strict, so a trial in which the kernel never ran fails even if no
        // grains were counted.
        EXPECT_GT(gRendered, grainSamples / 5);
    }
}

TEST_P(Streams, SampleGrainsOfOneLengthSoundAsOnTheScalarRendererThroughWindowChanges) {
    Random random(0x5aa3e);
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<float> sample = random.table(20000, 1);
        std::vector<float> window = random.table(300 + 200 * trial, 1);
        // The tables point into the vectors without owning them, so a value written to the window
        // later is seen by both voices. The vectors must not be resized while the tables are in
        // use.
        const vokTable sampleTable{sample.data(), 20000, 1, 44100.0};
        const vokTable windowTable{window.data(), static_cast<std::int64_t>(window.size()), 1,
                                   44100.0};
        vokDensity vector(64, 48000.0);
        vokDensity scalar(64, 48000.0);
        vector.simd = counted(GetParam());
        scalar.simd = vokSimdKernels{};
        for (vokDensity* v : {&vector, &scalar}) {
            v->setSeed(300 + trial);
            v->setToggle(1);
            v->setInterp(trial % 2);
            v->setDensity(2000.0);
            // No random length is set here, unlike in the test above, so the grains of a part have
            // equal lengths and can share an envelope. Trial 3 varies the pitch alone.
            v->setLength(20.0 + 10.0 * trial);
            v->setPitch(trial * 3.0 - 5.0);
            v->setRndPitch(trial == 3 ? 5.0 : 0.0);
            v->setInvert(trial == 2 ? 1 : 0);
        }
        // The longest filled stretch seen after any part. At 48 samples a millisecond, the 20 ms
        // grains of trial 0 last 960 samples, so more than 480 must have been filled; trial 3
        // needs more than 1200.
        std::int64_t shared = 0;
        // The voices live on through all four parts, so grains started before a change are still
        // sounding when it comes.
        for (int part = 0; part < 4; ++part) {
            // The window changed in place, then the reading, then a new length.
            if (part == 1) {
                // The address and length of the window stay the same, so only its contents can
                // show that an envelope made earlier is out of date.
                window[window.size() / 2] += 0.25f;
            } else if (part == 2) {
                for (vokDensity* v : {&vector, &scalar}) {
                    // Flips the reading the trial began with, on both voices between blocks, so
                    // that they switch at the same sample.
                    v->setInterp(1 - trial % 2);
                }
            } else if (part == 3) {
                for (vokDensity* v : {&vector, &scalar}) {
                    // Differs from the starting length of every trial, which is 20, 30, 40 or 50.
                    v->setLength(35.0);
                }
            }
            compareStreams(random, vector, scalar,
                           [&](vokDensity& v, double* left, double* right, std::int64_t n) {
                               v.Processing(left, right, n, sampleTable, windowTable);
                           });
            // The envelope is looked up by the reading now in force, which part 2 changes.
            shared = std::max(shared, vector.envelope.envelope(vector.interp.load()).filled);
        }
        // The grains did share an envelope, over most of their lives.
        EXPECT_GT(static_cast<double>(shared), 0.5 * 48.0 * (20.0 + 10.0 * trial));
    }
}

TEST_P(Streams, PulsaretsOfOneShapeSoundAsOnTheScalarRendererThroughWindowChanges) {
    Random random(0x9a3e);
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        Tables tables(random, 3, 64);
        vokPulsaret vector(256, 48000.0);
        vokPulsaret scalar(256, 48000.0);
        vector.simd = counted(GetParam());
        scalar.simd = vokSimdKernels{};
        for (vokPulsaret* v : {&vector, &scalar}) {
            v->setSeed(400 + trial);
            v->setToggle(1);
            v->setInterp(trial % 2);
            v->setDensity(3000.0);
            // Length, attack and decay have no random part, so pulsarets share one shape while
            // their frequency still varies.
            v->setLength(30.0 + 20.0 * trial);
            v->setCps(200.0 + 300.0 * trial);
            v->setRndCps(12.0);
            v->setGlisson(7.0 - 5.0 * trial);
            v->setAttack(0.2 * trial + 0.1);
            v->setDecay(0.5 - 0.15 * trial);
        }
        // The final check asks for half a pulsaret's life: 30 ms is 1440 samples, so trial 0 must
        // fill more than 720.
        std::int64_t shared = 0;
        // A reference and not a copy, so that the change in part 1 is made to the table's own
        // data.
        std::vector<float>& window = tables.data[1];
        for (int part = 0; part < 4; ++part) {
            // The window changed in place, then the reading, then a new shape.
            if (part == 1) {
                window[window.size() / 2] += 0.25f;
            } else if (part == 2) {
                for (vokPulsaret* v : {&vector, &scalar}) {
                    v->setInterp(1 - trial % 2);
                }
            } else if (part == 3) {
                for (vokPulsaret* v : {&vector, &scalar}) {
                    v->setDecay(0.2);
                }
            }
            compareStreams(random, vector, scalar,
                           [&](vokPulsaret& v, double* left, double* right, std::int64_t n) {
                               v.Processing(left, right, n, tables.views[0], tables.views[1],
                                            tables.views[2]);
                           });
            shared = std::max(shared, vector.envelope.envelope(vector.interp.load()).filled);
        }
        // The pulsarets did share an envelope, over most of their lives.
        EXPECT_GT(static_cast<double>(shared), 0.5 * 48.0 * (30.0 + 20.0 * trial));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryVectorPath, Streams, ::testing::ValuesIn(vectorPaths()),
                         [](const auto& info) { return std::string(vokSimdName(info.param)); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Streams);

} // namespace
