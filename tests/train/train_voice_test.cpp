// The train voice: pulsarets at their fractional onsets, spectra of exact and band-limited
// trains, masking, sync, the pool, placement over channels and waveforms from buffers.
#include "train_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

enum Wave { kSine = 0, kSaw = 1, kSquare = 2, kTriangle = 3 };
enum Envelope { kRectangular = 0, kHann = 1, kGaussian = 2 };

void useShapes(vokTrain& v, int wave, int envelope) {
    v.waveShape.store(wave);
    v.envelopeShape.store(envelope);
}

// Whether anything sounds in [first, first + length) of a channel.
bool soundsIn(const std::vector<double>& x, std::int64_t first, std::int64_t length) {
    for (std::int64_t k = first; k < first + length; ++k) {
        if (x[static_cast<std::size_t>(k)] != 0.0) {
            return true;
        }
    }
    return false;
}

// Which of `count` pulsars of `period` samples sounded (pulsarets shorter than the period).
std::vector<bool> soundingPulsars(const std::vector<double>& x, std::int64_t period, int count) {
    std::vector<bool> out;
    for (int j = 0; j < count; ++j) {
        out.push_back(soundsIn(x, j * period, period));
    }
    return out;
}

} // namespace

TEST(TrainVoice, PulsaretsStartAtTheirFractionalOnsets) {
    // A sine pulsaret of 3000 Hz (16 samples), rectangular, on a 1100 Hz train: onset j lies at
    // j × 43.636… samples, and each sample is the sine at the time since the onset.
    TrainHarness h(1, 1);
    useShapes(h.voice, kSine, kRectangular);
    h.formants[0] = constantSignal(3000.0);
    h.run(400);
    const double period = kRate / 1100.0;
    for (int j = 0; j < 9; ++j) {
        const double onset = j * period;
        for (auto k = static_cast<std::int64_t>(std::ceil(onset)), end = k + 15; k < end; ++k) {
            const double expected = 0.5 * std::sin(kTwoPi * 3000.0 * (k - onset) / kRate);
            ASSERT_NEAR(h.out[0][static_cast<std::size_t>(k)], expected, 1e-9)
                << "pulsar " << j << " sample " << k;
        }
    }
}

TEST(TrainVoice, ExactOnsetsLeaveNoEnergyBetweenTheHarmonics) {
    // 110 whole periods of a 1100 Hz train of one-cycle 2200 Hz hann pulsarets. Only the
    // pulsaret's own partials above half the rate fold between the harmonics: the train worked
    // out in closed form, sample by sample, holds −79.5 dB there; with onsets rounded to whole
    // samples it holds −19.6 dB.
    const auto closedForm = [](bool rounded) {
        std::vector<double> x(4800, 0.0);
        const double life = kRate / 2200.0;
        for (int j = 0; j < 111; ++j) {
            const double onset = rounded ? std::round(j * kRate / 1100.0) : j * kRate / 1100.0;
            for (auto k = static_cast<std::int64_t>(std::ceil(onset)); k < 4800 && k < onset + life;
                 ++k) {
                const double t = k - onset;
                x[static_cast<std::size_t>(k)] += 0.5 * std::sin(kTwoPi * 2200.0 * t / kRate) *
                                                  (0.5 - 0.5 * std::cos(kTwoPi * t / life));
            }
        }
        return offHarmonicDb(x, 0, 4800, 110);
    };
    TrainHarness h(1, 1);
    useShapes(h.voice, kSine, kHann);
    h.run(4800);
    const double measured = offHarmonicDb(h.out[0], 0, 4800, 110);
    EXPECT_NEAR(measured, closedForm(false), 0.05);
    EXPECT_LT(measured, -79.0);
    EXPECT_GT(closedForm(true), -25.0);
}

TEST(TrainVoice, BufferWaveformsAreReadBandLimited) {
    // A naive sawtooth of 2048 frames, 8 cycles at 3100 Hz: its partials above half the rate
    // fold back between the train's harmonics unless the band-limited version is read.
    std::vector<float> saw(2048);
    for (std::size_t i = 0; i < saw.size(); ++i) {
        saw[i] = static_cast<float>(2.0 * static_cast<double>(i) / 2048.0 - 1.0);
    }
    double off[2];
    for (bool bandLimited : {true, false}) {
        TrainHarness h(1, 1);
        useShapes(h.voice, kSine, kHann);
        h.voice.setWaveform(saw.data(), 2048, 1);
        h.voice.antialias.store(bandLimited);
        h.voice.cycles.store(8.0);
        h.formants[0] = constantSignal(3100.0);
        h.run(480 + 4800);
        off[bandLimited ? 0 : 1] = offHarmonicDb(h.out[0], 480, 4800, 110);
    }
    EXPECT_LT(off[0], -60.0);
    EXPECT_GT(off[1], off[0] + 20.0);
}

TEST(TrainVoice, BandLimitingByThePulsaretsOwnBandKeepsAliasesDown) {
    // A steady 137.3 Hz train, 1 s at 48 kHz, cycles 8: every built-in waveform under a hann or
    // a gaussian envelope at formants just below where the band of its highest partial reaches
    // half the rate, just below where its highest partial itself does, and up to a quarter of
    // the rate. Kept up to half the rate, the saw's partials folded back at −28.4 dB at 5800 Hz.
    // Below the table's reach: a hann sine pulsaret of 4 cycles at 0.4 of the rate folds back
    // through its envelope alone.
    const auto aliasDb = [](int wave, int envelope, double cycles, double formant) {
        TrainHarness h(1, 1);
        useShapes(h.voice, wave, envelope);
        h.voice.cycles.store(cycles);
        h.fundamental = constantSignal(137.3);
        h.formants[0] = constantSignal(formant);
        h.run(4800 + 48000);
        return offGridDb(h.out[0], 4800, 48000, 137.3, kRate);
    };
    struct Bound {
        int envelope;
        std::vector<double> formants;
    };
    const Bound bounds[] = {{kHann, {2780.0, 2990.0, 5185.0, 5800.0, 5950.0, 9140.0, 12000.0}},
                            {kGaussian, {2740.0, 2990.0, 5015.0, 5800.0, 5950.0, 8625.0, 12000.0}}};
    for (const Bound& bound : bounds) {
        for (int wave : {kSine, kSaw, kSquare, kTriangle}) {
            for (double formant : bound.formants) {
                EXPECT_LE(aliasDb(wave, bound.envelope, 8.0, formant), -60.0)
                    << "wave " << wave << " envelope " << bound.envelope << " at " << formant;
            }
        }
    }
    EXPECT_NEAR(aliasDb(kSine, kHann, 4.0, 0.4 * kRate), -13.7, 0.1);
}

TEST(TrainVoice, BurstMaskingSoundsTheExactPattern) {
    // 1000 Hz: a pulsar every 48 samples, each a 12-sample pulsaret. burst 3 2 from the start;
    // the pattern starts again at the onset after a new burst message.
    TrainHarness h(1, 1);
    useShapes(h.voice, kSine, kRectangular);
    h.fundamental = constantSignal(1000.0);
    h.formants[0] = constantSignal(4000.0);
    h.voice.setBurst(3, 2);
    h.run(48 * 12);
    h.voice.setBurst(1, 1);
    h.block = 48;
    h.run(48 * 4);
    const std::vector<bool> expected = {true,  true,  true, false, false, true,  true, true,
                                        false, false, true, true,  true,  false, true, false};
    EXPECT_EQ(soundingPulsars(h.out[0], 48, 16), expected);
    EXPECT_EQ(h.onsetSamples().size(), 16u); // the trigger shows masked pulsars too
}

TEST(TrainVoice, ProbabilityMaskingIsBinomialAndRepeatsUnderASeed) {
    std::vector<double> first;
    for (int run = 0; run < 2; ++run) {
        TrainHarness h(1, 1);
        useShapes(h.voice, kSine, kRectangular);
        h.fundamental = constantSignal(1000.0);
        h.formants[0] = constantSignal(4000.0);
        h.voice.probability.store(0.3);
        h.voice.setSeed(7);
        h.run(48 * 2000);
        int sounding = 0;
        for (bool s : soundingPulsars(h.out[0], 48, 2000)) {
            sounding += s ? 1 : 0;
        }
        // Mean 600, standard deviation 20.5: five deviations either way.
        EXPECT_GT(sounding, 497);
        EXPECT_LT(sounding, 703);
        if (run == 0) {
            first = h.out[0];
        } else {
            EXPECT_EQ(h.out[0], first);
        }
    }
}

TEST(TrainVoice, TrainSyncedByAnotherTrainsPhaseOutletIsLockedToIt) {
#ifdef VOK_LONG_RUNS
    constexpr std::int64_t kPulsars = 1000000;
#else
    constexpr std::int64_t kPulsars = 20000;
#endif
    // The first train's fundamental moves at audio rate; the second runs slower on its own and
    // takes the first's phase outlet as sync. Both sound the same pulsaret, so the same onsets
    // give the same samples (within what 1e-9 sample of onset time changes in them).
    constexpr std::int64_t kBlock = 64;
    vokTrain a(1, 64, kRate);
    vokTrain b(1, 64, kRate);
    for (vokTrain* v : {&a, &b}) {
        useShapes(*v, kSine, kRectangular);
    }
    std::vector<double> hz(kBlock), slow(kBlock, 700.0), formant(kBlock, 2200.0);
    std::vector<double> outA(kBlock), outB(kBlock), trigA(kBlock), trigB(kBlock), phase(kBlock);
    double* chA[] = {outA.data()};
    double* chB[] = {outB.data()};
    const double slope = 0.5 * kTwoPi * 2200.0 / kRate; // largest change per sample of onset
    std::int64_t onsets = 0;
    double worst = 0.0;
    for (std::int64_t start = 0; onsets < kPulsars; start += kBlock) {
        for (std::int64_t k = 0; k < kBlock; ++k) {
            hz[static_cast<std::size_t>(k)] = 1100.0 + 300.0 * std::sin((start + k) * 0.0011);
        }
        vokTrainBlock blockA{hz.data(), {formant.data()}, nullptr,      chA,
                             1,         trigA.data(),     phase.data(), kBlock};
        a.process(blockA);
        vokTrainBlock blockB{slow.data(), {formant.data()}, phase.data(), chB,
                             1,           trigB.data(),     nullptr,      kBlock};
        b.process(blockB);
        ASSERT_EQ(trigA, trigB) << "block at " << start;
        for (std::int64_t k = 0; k < kBlock; ++k) {
            const auto i = static_cast<std::size_t>(k);
            onsets += trigA[i] != 0.0 ? 1 : 0;
            worst = std::max(worst, std::fabs(outA[i] - outB[i]));
        }
    }
    EXPECT_LT(worst, 1e-9 * slope + 1e-12);
}

TEST(TrainVoice, TriggerIntoSyncRestartsOnItsSample) {
    TrainHarness h(1, 1);
    useShapes(h.voice, kSine, kRectangular);
    h.fundamental = constantSignal(750.0); // a period of 64 samples
    h.formants[0] = constantSignal(3000.0);
    h.sync = [](std::int64_t k) { return k == 300 ? 1.0 : 0.0; };
    h.run(400);
    EXPECT_EQ(h.onsetSamples(), (std::vector<std::int64_t>{0, 64, 128, 192, 256, 300, 364}));
    EXPECT_EQ(h.phase[300], 0.0);
    for (std::int64_t k = 300; k < 316; ++k) {
        EXPECT_NEAR(h.out[0][static_cast<std::size_t>(k)],
                    0.5 * std::sin(kTwoPi * 3000.0 * (k - 300) / kRate), 1e-9)
            << k;
    }
}

TEST(TrainVoice, FundamentalMagnitudeAndZero) {
    std::vector<std::vector<double>> outs;
    for (double hz : {1100.0, -1100.0, 0.0}) {
        TrainHarness h(1, 2);
        h.fundamental = constantSignal(hz);
        h.run(1000);
        outs.push_back(h.out[0]);
        if (hz == 0.0) {
            EXPECT_TRUE(h.onsetSamples().empty());
            EXPECT_FALSE(soundsIn(h.out[0], 0, 1000));
            EXPECT_FALSE(soundsIn(h.out[1], 0, 1000));
        }
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_TRUE(soundsIn(outs[0], 0, 1000));
}

TEST(TrainVoice, SyncDrivesATrainWhoseFundamentalIsZero) {
    // A fundamental of 0 starts no pulsar of its own; each sync edge (a trigger, a rise between
    // samples) still starts one, and the phase holds at 0 between them.
    TrainHarness h(1, 1);
    useShapes(h.voice, kSine, kRectangular);
    h.fundamental = constantSignal(0.0);
    h.formants[0] = constantSignal(3000.0);
    h.sync = [](std::int64_t k) { return k == 100 || k == 300 ? 1.0 : (k == 200 ? -0.5 : 0.0); };
    h.run(400);
    EXPECT_EQ(h.onsetSamples(), (std::vector<std::int64_t>{100, 300}));
    EXPECT_FALSE(soundsIn(h.out[0], 0, 100));
    EXPECT_TRUE(soundsIn(h.out[0], 100, 16));
    EXPECT_FALSE(soundsIn(h.out[0], 116, 184));
    EXPECT_TRUE(soundsIn(h.out[0], 300, 16));
    EXPECT_EQ(h.phase[350], 0.0);
}

TEST(TrainVoice, FormantsAreLatchedAtTheOnsetAndMaskedOneByOne) {
    // Three formants; the second's frequency jumps during its pulsarets, which keep the
    // frequency of their onset. Masking the third removes exactly its share.
    const auto render = [](bool third) {
        TrainHarness h(3, 1);
        useShapes(h.voice, kSine, kRectangular);
        h.fundamental = constantSignal(100.0);
        h.formants = {constantSignal(1000.0),
                      [](std::int64_t k) { return k % 480 < 10 ? 2000.0 : 7000.0; },
                      constantSignal(3000.0)};
        h.voice.amplitudes[2].store(0.25);
        h.voice.formantOn[2].store(third);
        h.run(960);
        return h.out[0];
    };
    const std::vector<double> all = render(true);
    const std::vector<double> two = render(false);
    for (std::int64_t k = 0; k < 960; ++k) {
        const double t = static_cast<double>(k % 480);
        const double f1 = t < 48.0 ? 0.5 * std::sin(kTwoPi * 1000.0 * t / kRate) : 0.0;
        const double f2 = t < 24.0 ? 0.5 * std::sin(kTwoPi * 2000.0 * t / kRate) : 0.0;
        const double f3 = t < 16.0 ? 0.25 * std::sin(kTwoPi * 3000.0 * t / kRate) : 0.0;
        ASSERT_NEAR(two[static_cast<std::size_t>(k)], f1 + f2, 1e-9) << k;
        ASSERT_NEAR(all[static_cast<std::size_t>(k)], f1 + f2 + f3, 1e-9) << k;
    }
}

TEST(TrainVoice, FullPoolDropsAndCountsTheNewestPulsarets) {
    // 93.75 Hz pulsarets last 512 samples; a pulsar every 64 samples wants eight at once.
    TrainHarness h(1, 1, 4);
    h.fundamental = constantSignal(750.0);
    h.formants[0] = constantSignal(93.75);
    // Four sound from 0, 64, 128 and 192; the first ends with sample 511.
    h.run(512);
    EXPECT_EQ(h.voice.dropped.load(), 4);
    EXPECT_EQ(h.voice.activeCount.load(), 3);
    h.run(64); // the pulsar at 512 takes the free slot; the one from 64 ends with 575
    EXPECT_EQ(h.voice.dropped.load(), 4);
    EXPECT_EQ(h.voice.activeCount.load(), 3);
    // A smaller pool from the next block: two pulsarets move over, the pulsar at 576 is dropped.
    h.voice.setVoices(2);
    h.run(64);
    EXPECT_EQ(h.voice.dropped.load(), 5);
    EXPECT_LE(h.voice.activeCount.load(), 2);
    h.voice.setVoices(16);
    h.run(64);
    EXPECT_EQ(h.voice.dropped.load(), 5);
    h.voice.collect();
}

TEST(TrainVoice, PanPlacesWithEqualPowerOnALineOrACircle) {
    struct Case {
        int layout, channels;
        double pan;
        int a, b;
        double gainA, gainB;
    };
    const double h = std::sqrt(0.5);
    for (const Case& c : {Case{vokTrain::kPanLine, 2, 0.0, 0, 1, 1.0, 0.0},
                          Case{vokTrain::kPanLine, 2, 0.5, 0, 1, h, h},
                          Case{vokTrain::kPanLine, 2, 1.0, 1, 1, 1.0, 0.0},
                          Case{vokTrain::kPanLine, 4, 0.5, 1, 2, h, h},
                          Case{vokTrain::kPanLine, 4, 1.0, 3, 3, 1.0, 0.0},
                          Case{vokTrain::kPanCircle, 4, 0.875, 3, 0, h, h},
                          Case{vokTrain::kPanCircle, 4, 1.0, 0, 1, 1.0, 0.0},
                          Case{vokTrain::kPanLine, 1, 0.3, 0, 0, 1.0, 0.0}}) {
        TrainHarness t(1, c.channels);
        t.voice.panLayout.store(c.layout);
        t.voice.pans[0].store(c.pan);
        t.voice.amplitudes[0].store(1.0);
        t.run(1);
        ASSERT_EQ(t.voice.sounding, 1);
        const vokPulse& p = t.voice.pulse(0);
        EXPECT_EQ(p.channelA, c.a) << c.channels << " " << c.pan;
        EXPECT_EQ(p.channelB, c.b) << c.channels << " " << c.pan;
        EXPECT_NEAR(p.gainA, c.gainA, 1e-15) << c.channels << " " << c.pan;
        EXPECT_NEAR(p.gainB, c.gainB, 1e-15) << c.channels << " " << c.pan;
    }
    // Summed power stays the amplitude's across a sweep.
    TrainHarness sweep(8, 5);
    for (int f = 0; f < 8; ++f) {
        sweep.voice.pans[static_cast<std::size_t>(f)].store(f / 7.0 * 0.93);
    }
    sweep.run(1);
    for (int i = 0; i < sweep.voice.sounding; ++i) {
        const vokPulse& p = sweep.voice.pulse(i);
        EXPECT_NEAR(p.gainA * p.gainA + p.gainB * p.gainB, 0.25, 1e-15) << i;
    }
}

TEST(TrainVoice, ChannelMaskingSendsEachPulsarToOneChannel) {
    // In turn through the list; at random only channels of the list, all of them in time.
    TrainHarness turn(2, 4);
    turn.voice.channelMode.store(vokTrain::kChannelsInTurn);
    const int list[] = {2, 0, 3, 9}; // four channels have no 9: that pulsar is silent
    turn.voice.setChannelList(list, 4);
    turn.fundamental = constantSignal(1000.0);
    turn.formants.assign(2, constantSignal(4000.0));
    turn.run(48 * 8);
    for (int j = 0; j < 8; ++j) {
        const int expected = list[j % 4];
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(soundsIn(turn.out[static_cast<std::size_t>(c)], j * 48, 48), c == expected)
                << "pulsar " << j << " channel " << c;
        }
    }
    TrainHarness random(1, 4);
    random.voice.channelMode.store(vokTrain::kChannelsRandom);
    random.voice.setChannelList(list, 2);
    random.voice.setSeed(3);
    random.fundamental = constantSignal(1000.0);
    random.formants[0] = constantSignal(4000.0);
    random.run(48 * 200);
    EXPECT_TRUE(soundsIn(random.out[0], 0, 48 * 200));
    EXPECT_FALSE(soundsIn(random.out[1], 0, 48 * 200));
    EXPECT_TRUE(soundsIn(random.out[2], 0, 48 * 200));
    EXPECT_FALSE(soundsIn(random.out[3], 0, 48 * 200));
}

TEST(TrainVoice, WaveformsAndEnvelopesAreTakenAtTheOnset) {
    // Pulsars every 480 samples, each pulsaret 960 samples long (one period at 50 Hz). A change
    // made at sample 128, inside the first pulsaret, leaves the take as it was without the change
    // until the next onset (480), and from 960 on, when only pulsarets started after it sound,
    // the take is that of the change made before the start. The main thread frees what it may
    // after every block, so a table freed while read shows in the address build; a new pool
    // (voices) a block after the change carries the sounding pulsarets over on their tables.
    static std::vector<float> square(64), ramp(333);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = i < 32 ? 1.0f : -1.0f;
    }
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i) / 332.0f;
    }
    struct Case {
        const char* name;
        std::function<void(vokTrain&)> before; // at the start
        std::function<void(vokTrain&)> change;
    };
    const auto none = [](vokTrain&) {};
    const auto squareBuffer = [](vokTrain& v) { v.setWaveform(square.data(), 64, 1); };
    const Case cases[] = {
        {"built-in waveform", none, [](vokTrain& v) { v.waveShape.store(2); }},
        {"waveform buffer", none, squareBuffer},
        {"another waveform buffer", squareBuffer,
         [](vokTrain& v) { v.setWaveform(ramp.data(), 333, 1); }},
        {"empty waveform buffer", none, [](vokTrain& v) { v.setWaveform(nullptr, 0, 1); }},
        {"built-in again", squareBuffer, [](vokTrain& v) { v.useBuiltinWaveform(); }},
        {"built-in envelope", none, [](vokTrain& v) { v.envelopeShape.store(2); }},
        {"segments envelope", none, [](vokTrain& v) { v.envelopeShape.store(5); }},
        {"envelope buffer", none, [](vokTrain& v) { v.setEnvelope(ramp.data(), 333, 1); }},
        {"another envelope buffer", [](vokTrain& v) { v.setEnvelope(square.data(), 64, 1); },
         [](vokTrain& v) { v.setEnvelope(ramp.data(), 333, 1); }},
        {"band-limiting off", none, [](vokTrain& v) { v.antialias.store(false); }},
    };
    const auto render = [](const Case& c, int changeAt, int voicesAt = -1) {
        TrainHarness h(1, 1);
        useShapes(h.voice, kSaw, kHann);
        h.fundamental = constantSignal(100.0);
        h.formants[0] = constantSignal(50.0);
        c.before(h.voice);
        for (int block = 0; block < 30; ++block) {
            if (block == changeAt) {
                c.change(h.voice);
            }
            if (block == voicesAt) {
                h.voice.setVoices(16);
            }
            h.run(64);
            h.voice.collect();
        }
        return h.out[0];
    };
    for (const Case& c : cases) {
        const std::vector<double> unchanged = render(c, -1);
        const std::vector<double> changed = render(c, 2);
        const std::vector<double> changedFirst = render(c, 0);
        EXPECT_TRUE(std::equal(changed.begin(), changed.begin() + 480, unchanged.begin()))
            << c.name;
        EXPECT_FALSE(std::equal(changed.begin() + 480, changed.end(), unchanged.begin() + 480))
            << c.name;
        EXPECT_TRUE(std::equal(changed.begin() + 960, changed.end(), changedFirst.begin() + 960))
            << c.name;
        EXPECT_EQ(render(c, 2, 3), changed) << c.name;
    }
}

TEST(TrainVoice, FewerVoicesOrChannelsLetTheSoundingPulsaretsSoundOn) {
    // 200 Hz sine pulsarets of 20 cycles (100 ms, hann) at 40 pulsars a second: four overlap,
    // and the train's own steps stay small; a pulsaret cut short is a step of its amplitude.
    struct Case {
        const char* name;
        int voices;   // from the change on
        int channels; // likewise
    };
    const Case cases[] = {
        {"one voice while four sound", 1, 4},
        {"two channels of four: each pulsaret keeps its part on channel 1", 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrainHarness h(1, 4, 8);
        useShapes(h.voice, kSine, kHann);
        h.voice.cycles.store(20.0);
        h.fundamental = constantSignal(40.0);
        h.formants[0] = constantSignal(200.0);
        const std::int64_t change = 64 * 200;
        h.run(change);
        ASSERT_GE(h.voice.activeCount.load(), 3);
        const auto largestStep = [&](std::size_t from, std::size_t to) {
            double step = 0.0;
            for (std::size_t k = from; k < to; ++k) {
                step = std::max(step, std::fabs(h.out[1][k] - h.out[1][k - 1]));
            }
            return step;
        };
        const double before = largestStep(1, static_cast<std::size_t>(change));
        h.voice.setVoices(c.voices);
        h.channels = c.channels;
        h.run(64 * 100);
        EXPECT_GT(before, 0.0);
        EXPECT_LT(largestStep(static_cast<std::size_t>(change), h.out[1].size()), 1.5 * before);
        EXPECT_LE(h.voice.activeCount.load(), c.voices);
        EXPECT_TRUE(soundsIn(h.out[1], change + 64 * 50, 64 * 50));
        h.voice.collect();
    }
}
