// The pulsar-train voice: onsets from the scheduler, masking and placement at each onset, and
// the pulsaret renderer.
#include "train/vokTrain.h"

#include "engine/vokPan.h"

#include <algorithm>
#include <cmath>

namespace {

int clampCount(int value, int largest) {
    return std::clamp(value, 1, largest);
}

// Three-segment envelope position: the rising half of the window over the attack, its middle
// held, the falling half over the decay; equality goes to the later segment.
double segmentPosition(double e, double attack, double decay) noexcept VOK_NONBLOCKING {
    if (attack > e) {
        return e * (0.5 / attack);
    }
    if (1.0 - decay > e) {
        return 0.5;
    }
    return 1.0 - ((1.0 - e) * (0.5 / decay));
}

// Mixes one pulsaret from its offset up to sample `to` of a block of n; false once its life is
// over. The offset moves on to `to`, or back to 0 at the block's end. Through the vector kernel
// when there is one.
template <bool Cubic, bool Segments>
bool renderPulse(vokPulse& pulse, double* const* outputs, std::int64_t to, std::int64_t n,
                 vokTrainKernel kernel) noexcept VOK_NONBLOCKING {
    const double* const w = pulse.wave->points();
    const double* const env = pulse.envelope->points();
    const auto waveLength = static_cast<double>(pulse.wave->length);
    const auto envLength = static_cast<double>(pulse.envelope->length);
    const double increment = pulse.increment;
    const double envIncrement = pulse.envIncrement;
    const double attack = pulse.attack;
    const double decay = pulse.decay;
    const double gainA = pulse.gainA;
    const double gainB = pulse.gainB;
    double* const a = outputs[pulse.channelA];
    double* const b = outputs[pulse.channelB];
    double p = pulse.phase;
    double e = pulse.envPhase;
    bool alive = true;
    if (kernel != nullptr) {
        vokTrainRun run{.wave = w,
                        .envelope = env,
                        .waveLength = waveLength,
                        .envLength = envLength,
                        .increment = increment,
                        .envIncrement = envIncrement,
                        .attack = attack,
                        .decay = decay,
                        .gainA = gainA,
                        .gainB = gainB,
                        .a = a,
                        .b = b,
                        .phase = p,
                        .envPhase = e,
                        .cubic = Cubic};
        alive = kernel(run, Segments, pulse.offset, to);
        p = run.phase;
        e = run.envPhase;
    }
    for (std::int64_t k = kernel != nullptr ? to : pulse.offset; k < to; ++k) {
        if (!(e < 1.0)) {
            alive = false;
            break;
        }
        const double position = Segments ? segmentPosition(e, attack, decay) : e;
        const double v =
            vokReadLevel<Cubic>(w, p * waveLength) * vokReadLevel<Cubic>(env, position * envLength);
        a[k] = (v * gainA) + a[k];
        b[k] = (v * gainB) + b[k];
        p = p + increment;
        if (p >= 1.0) {
            p = vokWrapPosition(p);
        }
        e = e + envIncrement;
    }
    pulse.phase = p;
    pulse.envPhase = e;
    pulse.offset = static_cast<std::int32_t>(to < n ? to : 0);
    return alive && e < 1.0;
}

// How many main-lobe half-widths of its envelope each partial is widened by: with hann and
// gaussian envelopes of 8 cycles and more, 2.5 keeps what folds back 60 dB down up to formants of a
// quarter of the rate (2 left the saw's second partial at −58 dB near 9.5 kHz at 48 kHz).
constexpr double kLobeMargin = 2.5;

// The half-width of a segments envelope's main lobe, in cycles per life: its rise and fall are
// the halves of a hann window as long as twice the shorter share; a share of 0 is a hard edge.
double segmentsLobe(double attack, double decay) noexcept VOK_NONBLOCKING {
    return 1.0 / std::max(std::min(attack, decay), 1.0 / 16.0);
}

} // namespace

vokPulsePool::vokPulsePool(std::size_t slots, const allocator_type& memory)
    : pulses(slots, memory), activeList(slots, 0, memory), freeList(slots, 0, memory) {
    int none = 0;
    vokPoolLists<std::pmr::vector<int>>(activeList, freeList, none, freeCount).idleFrom(0);
}

vokTrain::vokTrain(int formants, int voices, double sampleRate, std::pmr::memory_resource* memory)
    : absoluteSR(sampleRate > 0.0 ? sampleRate : 44100.0),
      formants_(clampCount(formants, kMaxFormants)), pools_(memory), waveform_(memory),
      envelope_(memory) {
    setVoices(voices);
    pool_ = pools_.take();
    for (int f = 0; f < kMaxFormants; ++f) {
        amplitudes[static_cast<std::size_t>(f)].store(0.5);
        pans[static_cast<std::size_t>(f)].store(0.5);
        formantOn[static_cast<std::size_t>(f)].store(true);
    }
    // The built-in shapes are made here, never on the audio thread, and kept for the reads.
    for (int s = 0; s < 4; ++s) {
        builtinWaves_[static_cast<std::size_t>(s)] =
            &vokShapes::builtinWave(static_cast<vokWaveShape>(s));
    }
    for (int s = 0; s < 6; ++s) {
        builtinEnvelopes_[static_cast<std::size_t>(s)] =
            &vokShapes::builtinEnvelope(static_cast<vokEnvelopeShape>(s));
    }
    rngState = vokClockSeed();
}

void vokTrain::setWaveform(const float* data, std::int64_t frames, std::int64_t channels) {
    waveform_.publish(vokShapes::waveFromFrames(data, frames, channels));
    waveFromBuffer_.store(true);
}

void vokTrain::setEnvelope(const float* data, std::int64_t frames, std::int64_t channels) {
    envelope_.publish(vokShapes::envelopeFromFrames(data, frames, channels));
    envelopeFromBuffer_.store(true);
}

void vokTrain::useBuiltinWaveform() {
    waveFromBuffer_.store(false);
}

void vokTrain::useBuiltinEnvelope() {
    envelopeFromBuffer_.store(false);
}

void vokTrain::collect() noexcept {
    waveform_.collect();
    envelope_.collect();
}

void vokTrain::setSeed(int value) noexcept {
    // The clock is read here, on the caller's thread, never on the audio thread.
    seed.store(value >= 1 ? value : vokClockSeed());
    seedPending.store(true);
}

void vokTrain::setBurst(int soundingPulsars, int silentPulsars) noexcept {
    burstSounding_.store(std::max(soundingPulsars, 0));
    burstSilent_.store(std::max(silentPulsars, 0));
    burstGeneration_.fetch_add(1);
}

void vokTrain::setChannelList(const int* list, int count) noexcept {
    int kept = 0;
    for (int i = 0; i < count && kept < kMaxChannels; ++i) {
        if (list[i] >= 0 && list[i] < kMaxChannels) {
            channelList_[static_cast<std::size_t>(kept)].store(list[i]);
            ++kept;
        }
    }
    channelListCount_.store(kept);
}

void vokTrain::setVoices(int count) {
    const int size = clampCount(count, kMaxVoices);
    const int room = std::max(size, voices.load());
    // The pool is given the hand-over's resource (it is allocator-aware).
    pools_.publish(static_cast<std::size_t>(room));
    voices.store(size);
}

double vokTrain::draw() noexcept {
    return vokDraw16807(rngState);
}

void vokTrain::process(const vokTrainBlock& block) noexcept {
    const std::int64_t n = block.n;
    if (n <= 0) {
        return;
    }
    for (int c = 0; c < block.channels; ++c) {
        std::fill_n(block.outputs[c], n, 0.0);
    }
    pool_ = pools_.take([this](vokPulsePool* old, vokPulsePool& next) noexcept {
        // The sounding pulsarets move over in their order, into the first slots.
        const int kept = std::min(sounding, static_cast<int>(next.pulses.size()));
        for (int i = 0; i < kept; ++i) {
            next.pulses[static_cast<std::size_t>(i)] =
                old->pulses[static_cast<std::size_t>(old->activeList[static_cast<std::size_t>(i)])];
            next.activeList[static_cast<std::size_t>(i)] = i;
        }
        sounding = kept;
        movedOver = kept;
        vokPoolLists<std::pmr::vector<int>>(next.activeList, next.freeList, sounding,
                                            next.freeCount)
            .idleFrom(kept);
    });
    if (block.trigger != nullptr) {
        std::fill_n(block.trigger, n, 0.0);
    }
    if (seedPending.exchange(false)) {
        rngState = seed.load();
    }
    if (resetPending.exchange(false)) {
        scheduler.reset();
    }
    const int generation = burstGeneration_.load();
    if (generation != burstSeen_) {
        burstSeen_ = generation;
        burstPosition = 0;
    }
    takeShapes();
    const double rate = absoluteSR.load();
    scheduler.run(block.fundamental, block.sync, true, rate, block.phase, n,
                  [&](std::int64_t k, double elapsed, bool) noexcept {
                      if (block.trigger != nullptr) {
                          block.trigger[k] = 1.0;
                      }
                      startPulsar(block, k, elapsed);
                  });
    renderAll(block, n);
    releaseUnread();
    activeCount.store(sounding, std::memory_order_relaxed);
}

// What every formant of one pulsar shares: the tables and the settings loaded at its onset.
struct vokTrain::Pulsar {
    const vokShapeSet& wave;
    const vokShapeSet& envelope;
    double rate;
    double periods;
    bool bandLimited;
    bool circle;
    double rise;
    double fall;
    double lobe;
    int maskedChannel; // the channel of a masked pulsar, or −1: panned
};

void vokTrain::takeShapes() noexcept {
    // Offers from the main thread are taken at the block's start, whichever shape is read, for
    // the pulsarets that start from now on; the tables they replace stay while one reads them.
    vokBufferShape* bufferWave = waveform_.takeHolding();
    vokBufferShape* bufferEnvelope = envelope_.takeHolding();
    wave_ = builtinWaves_[static_cast<std::size_t>(
        std::clamp(waveShape.load(), 0, static_cast<int>(builtinWaves_.size()) - 1))];
    waveSource_ = nullptr;
    if (waveFromBuffer_.load()) {
        waveSource_ = bufferWave;
        wave_ = bufferWave != nullptr ? &bufferWave->set : &silence_;
    }
    envelopeSet_ = builtinEnvelopes_[static_cast<std::size_t>(
        std::clamp(envelopeShape.load(), 0, static_cast<int>(builtinEnvelopes_.size()) - 1))];
    envelopeSource_ = nullptr;
    segments_ = envelopeShape.load() == static_cast<int>(vokEnvelopeShape::segments);
    if (envelopeFromBuffer_.load()) {
        envelopeSource_ = bufferEnvelope;
        envelopeSet_ = bufferEnvelope != nullptr ? &bufferEnvelope->set : &silence_;
        segments_ = false;
    }
}

void vokTrain::startPulsar(const vokTrainBlock& block, std::int64_t k, double elapsed) noexcept {
    const int maskedChannel = masks(block);
    if (maskedChannel < -1) {
        return;
    }
    const vokShapeSet& wave = *wave_;
    const vokShapeSet& envelope = *envelopeSet_;
    if (wave.empty() || envelope.empty()) {
        return;
    }
    const double rise = attack.load();
    const double fall = decay.load();
    const Pulsar pulsar{.wave = wave,
                        .envelope = envelope,
                        .rate = absoluteSR.load(),
                        .periods = cycles.load(),
                        .bandLimited = antialias.load(),
                        .circle = panLayout.load() == kPanCircle,
                        .rise = rise,
                        .fall = fall,
                        .lobe = segments_ ? segmentsLobe(rise, fall) : envelope.lobe,
                        .maskedChannel = maskedChannel};
    for (int f = 0; f < formants_; ++f) {
        placeFormant(block, k, elapsed, f, pulsar);
    }
}

int vokTrain::masks(const vokTrainBlock& block) noexcept {
    constexpr int kSilent = -2;
    bool sounds = true;
    const int burstOn = burstSounding_.load();
    const int burstOff = burstSilent_.load();
    if (burstOff > 0) {
        const std::int64_t cycle = static_cast<std::int64_t>(burstOn) + burstOff;
        sounds = burstPosition % cycle < burstOn;
        burstPosition = (burstPosition + 1) % cycle;
    }
    // Two draws per pulsar whatever the settings, so that changing one mask leaves the other
    // choices of a seeded stream where they were.
    const double chance = draw() * 0.5;
    const double pick = draw() * 0.5;
    const double p = probability.load();
    if (p < 1.0 && !(chance < p)) {
        sounds = false;
    }
    if (!sounds) {
        return kSilent;
    }
    const int mode = channelMode.load();
    if (mode != kChannelsInTurn && mode != kChannelsRandom) {
        return -1;
    }
    const int channels = block.channels;
    // An empty list stands for every channel in order.
    const int listed = channelListCount_.load();
    const int count = listed > 0 ? listed : channels;
    std::int64_t slot;
    if (mode == kChannelsInTurn) {
        slot = listPosition % count;
        listPosition = (listPosition + 1) % count;
    } else {
        slot = std::clamp(static_cast<std::int64_t>(pick * count), std::int64_t{0},
                          static_cast<std::int64_t>(count - 1));
    }
    const int masked =
        listed > 0 ? channelList_[static_cast<std::size_t>(slot)].load() : static_cast<int>(slot);
    // A listed channel this block lacks: the pulsar is silent.
    return masked < channels ? masked : kSilent;
}

void vokTrain::placeFormant(const vokTrainBlock& block, std::int64_t k, double elapsed, int f,
                            const Pulsar& pulsar) noexcept {
    const auto fi = static_cast<std::size_t>(f);
    if (!formantOn[fi].load() || block.formants[fi] == nullptr) {
        return;
    }
    const double increment = std::fabs(block.formants[fi][k]) / pulsar.rate;
    if (!(increment > 0.0 && increment < 1e6)) {
        return; // no frequency, or none that is finite
    }
    const double envIncrement = increment / pulsar.periods;
    // The partials kept are those whose band, widened by the envelope's main lobe over this
    // pulsaret's life, stays below half the rate.
    const int level =
        pulsar.bandLimited
            ? pulsar.wave.levelFor(increment, kLobeMargin * pulsar.lobe * envIncrement)
            : 0;
    if (level < 0) {
        return; // every partial above half the rate
    }
    const int limit = std::min(static_cast<int>(pool_->pulses.size()), voices.load());
    if (sounding >= limit) {
        // A pulsaret that ended before this sample gives its voice back, whatever the block.
        renderAll(block, k);
    }
    if (sounding >= limit) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    vokPulse pulse;
    pulse.increment = increment;
    pulse.envIncrement = envIncrement;
    pulse.phase = vokWrapPosition(elapsed * increment);
    pulse.envPhase = elapsed * pulse.envIncrement;
    pulse.attack = pulsar.rise;
    pulse.decay = pulsar.fall;
    pulse.offset = static_cast<std::int32_t>(k);
    pulse.segments = segments_;
    pulse.wave = &pulsar.wave.levels[static_cast<std::size_t>(level)];
    pulse.envelope = &pulsar.envelope.levels[0];
    pulse.waveSource = waveSource_;
    pulse.envelopeSource = envelopeSource_;
    const double amplitude = amplitudes[fi].load();
    const int channels = block.channels;
    if (pulsar.maskedChannel >= 0 || channels == 1) {
        pulse.channelA = pulse.channelB = std::max(pulsar.maskedChannel, 0);
        pulse.gainA = amplitude;
    } else {
        const double pan = vokClampUnit(std::isnan(pans[fi].load()) ? 0.5 : pans[fi].load());
        const vokPanPoint at = vokPanUnit(pan, channels, pulsar.circle);
        pulse.channelA = at.a;
        pulse.channelB = at.b;
        pulse.gainA = amplitude * at.ga;
        pulse.gainB = amplitude * at.gb;
    }
    pool_->pulses[static_cast<std::size_t>(lists().take())] = pulse;
}

void vokTrain::renderAll(const vokTrainBlock& block, std::int64_t to) noexcept {
    const bool cubicReads = cubic.load();
    vokPoolLists<std::pmr::vector<int>> pool = lists();
    int i = 0;
    while (i < sounding) {
        vokPulse& pulse = pool_->pulses[static_cast<std::size_t>(pool.at(i))];
        bool alive = false;
        // A pulsaret placed on a channel the block lacks (the count changed) sounds on in the
        // other one alone; one on no channel the block has stops.
        if (pulse.channelA >= block.channels) {
            pulse.channelA = pulse.channelB;
            pulse.gainA = pulse.gainB;
            pulse.gainB = 0.0;
        }
        if (pulse.channelB >= block.channels) {
            pulse.channelB = pulse.channelA;
            pulse.gainB = 0.0;
        }
        if (pulse.channelA < block.channels) {
            if (cubicReads) {
                alive = pulse.segments
                            ? renderPulse<true, true>(pulse, block.outputs, to, block.n, kernel)
                            : renderPulse<true, false>(pulse, block.outputs, to, block.n, kernel);
            } else {
                alive = pulse.segments
                            ? renderPulse<false, true>(pulse, block.outputs, to, block.n, kernel)
                            : renderPulse<false, false>(pulse, block.outputs, to, block.n, kernel);
            }
        }
        if (alive) {
            ++i;
        } else {
            // The last pulsaret moves into the hole and is rendered next.
            pool.release(i);
        }
    }
}

void vokTrain::releaseUnread() noexcept {
    if (!waveform_.holding() && !envelope_.holding()) {
        return;
    }
    const auto unmark = [](vokBufferShape& shape) noexcept { shape.read = false; };
    waveform_.forEachHeld(unmark);
    envelope_.forEachHeld(unmark);
    for (int i = 0; i < sounding; ++i) {
        const vokPulse& pulse = this->pulse(i);
        if (pulse.waveSource != nullptr) {
            pulse.waveSource->read = true;
        }
        if (pulse.envelopeSource != nullptr) {
            pulse.envelopeSource->read = true;
        }
    }
    const auto stillRead = [](const vokBufferShape& shape) noexcept { return shape.read; };
    waveform_.retireHeld(stillRead);
    envelope_.retireHeld(stillRead);
}
