// Signal sources: constants, line segments, LFOs with a rampable rate, seeded noise and a sound
// file's channel, each a pure function of the frame (the LFO's phase and the noise's state are
// carried from frame to frame in a fixed order).
#include "tools/vokSignals.h"

#include "tools/vokScript.h"
#include "tools/vokSoundFile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voktool {

namespace {

// Printed by signalHelp and in the errors for a missing or unknown source. A new kind of source
// needs an entry here besides its branches in parseSignalSource and makeSignalSource.
constexpr const char* kForms =
    "  constant VALUE\n"
    "  line TIME VALUE [TIME VALUE...]      straight segments through the points, held outside\n"
    "  lfo sine|triangle|saw|square RATE DEPTH OFFSET [PHASE] [to RATE2 T0 T1]\n"
    "                                       OFFSET + DEPTH × wave(phase), RATE in Hz moving\n"
    "                                       from RATE at T0 to RATE2 at T1; PHASE 0 to 1\n"
    "  noise white AMPLITUDE SEED           uniform in -AMPLITUDE..AMPLITUDE\n"
    "  noise hold RATE AMPLITUDE SEED       a new uniform value RATE times a second\n"
    "  file PATH CHANNEL                    a sound file's channel (from 1), silence after it,\n"
    "                                       resampled to the render rate\n";

class Constant : public SignalSource {
public:
    explicit Constant(double v) : v_(v) {}
    void fill(double* out, long frames, std::int64_t) override {
        for (long i = 0; i < frames; ++i) {
            out[i] = v_;
        }
    }

private:
    double v_;
};

class Line : public SignalSource {
public:
    Line(const std::vector<double>& points, int rate) : segments_(points), rate_(rate) {}
    void fill(double* out, long frames, std::int64_t start) override {
        for (long i = 0; i < frames; ++i) {
            // The time is worked out anew from the frame number, so no rounding error builds up
            // over a long render.
            out[i] = segments_.at(static_cast<double>(start + i) / rate_);
        }
    }

private:
    LineSegments segments_;
    int rate_;
};

// The phase is carried from call to call and not derived from `start`, which serves only the
// rate's ramp. The blocks must therefore be filled once each and in order.
class Lfo : public SignalSource {
public:
    // `v` is laid out as parseSignalSource leaves it: RATE, DEPTH, OFFSET, PHASE, then RATE2, T0,
    // T1. The first three must be there.
    Lfo(std::string shape, const std::vector<double>& v, int rate)
        : shape_(std::move(shape)), rate_(rate), from_(v[0]), depth_(v[1]), offset_(v[2]),
          phase_(v.size() > 3 ? v[3] : 0.0), to_(v.size() > 4 ? v[4] : v[0]),
          t0_(v.size() > 5 ? v[5] : 0.0), t1_(v.size() > 6 ? v[6] : 0.0) {}

    void fill(double* out, long frames, std::int64_t start) override {
        for (long i = 0; i < frames; ++i) {
            const double t = static_cast<double>(start + i) / rate_;
            out[i] = offset_ + depth_ * wave(phase_);
            // Adding up the phase frame by frame lets the rate change without a jump in the wave.
            // At 48000 frames a second, a rate of 12000 Hz adds 0.25 a frame.
            phase_ += hz(t) / rate_;
            // Taking off the floor also wraps a phase that a negative rate has moved below 0:
            // -0.15 becomes 0.85.
            phase_ -= std::floor(phase_);
        }
    }

private:
    // The rate at time t: RATE until T0, RATE2 from T1, straight between (a ramp of no length
    // jumps at T0; without a ramp RATE2 is RATE).
    double hz(double t) const {
        // With T0 = T1 = 1, the frame at exactly 1 s already gets RATE2. Such a ramp returns from
        // one of these two tests, so the division below never sees a length of 0.
        if (t <= t0_) {
            return t < t0_ || t1_ > t0_ ? from_ : to_;
        }
        if (t >= t1_) {
            return to_;
        }
        // For a ramp from 2 Hz to 6 Hz between 1 s and 3 s, t = 2 gives 2 + 4 × 1 / 2 = 4 Hz.
        return from_ + (to_ - from_) * (t - t0_) / (t1_ - t0_);
    }

    double wave(double p) const {
        if (shape_ == "sine") {
            return std::sin(2.0 * std::numbers::pi * p);
        }
        if (shape_ == "triangle") {
            // The three pieces meet: 0 at phase 0, 1 at 0.25, -1 at 0.75 and back to 0 at 1.
            return p < 0.25 ? 4.0 * p : p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0;
        }
        if (shape_ == "saw") {
            return 2.0 * p - 1.0;
        }
        // What is left is the square, as parseSignalSource lets only the four shapes through.
        return p < 0.5 ? 1.0 : -1.0;
    }

    std::string shape_;
    int rate_;
    double from_;
    double depth_;
    double offset_;
    double phase_; ///< 0 to 1, of the next frame
    double to_;
    double t0_;
    double t1_;
};

class Noise : public SignalSource {
public:
    // A hold rate of 0, which is how white noise arrives, gives a hold of one frame and so a new
    // value at every frame.
    Noise(double holdRate, double amplitude, std::uint32_t seed, int rate)
        : holdFrames_(holdRate > 0.0 ? rate / holdRate : 1.0), amplitude_(amplitude), state_(seed) {
    }

    void fill(double* out, long frames, std::int64_t) override {
        for (long i = 0; i < frames; ++i) {
            // The remainder is carried over, so holds that are not whole frames come out right on
            // average. With 1.5 frames a value, the count runs 1.5, 0.5, -0.5, and the next hold
            // starts from 1.0: values last 2, 1, 2, 1 frames.
            if (count_ <= 0.0) {
                value_ = amplitude_ * next();
                count_ += holdFrames_;
            }
            count_ -= 1.0;
            out[i] = value_;
        }
    }

private:
    // A 32-bit linear congruential generator: the same numbers on every machine.
    double next() {
        // Unsigned arithmetic wraps at 2^32 by definition, which the generator relies on. The
        // state moves on before it is used, so the seed itself is not output as a value.
        state_ = state_ * 1664525u + 1013904223u;
        // Maps the state's range onto -1 up to just below 1; a state of 2^31 gives 0.
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

    double holdFrames_;
    double amplitude_;
    std::uint32_t state_;
    double count_ = 0.0;
    double value_ = 0.0;
};

// A sound file's channel at the render rate, read (and resampled) once before the render.
class FileChannel : public SignalSource {
public:
    explicit FileChannel(std::vector<float> samples) : samples_(std::move(samples)) {}
    void fill(double* out, long frames, std::int64_t start) override {
        const auto size = static_cast<std::int64_t>(samples_.size());
        for (long i = 0; i < frames; ++i) {
            const std::int64_t f = start + i;
            // Only the end is tested, so `start` must not be negative.
            out[i] = f < size ? samples_[static_cast<std::size_t>(f)] : 0.0;
        }
    }

private:
    std::vector<float> samples_;
};

// The words from `first` to before `end` (to the last word by default) as numbers, into `out`.
bool numbers(const std::vector<std::string>& w, std::size_t first, std::vector<double>& out,
             std::size_t end = SIZE_MAX) {
    for (std::size_t i = first; i < std::min(end, w.size()); ++i) {
        const std::optional<double> v = parseNumber(w[i]);
        if (!v) {
            return false;
        }
        // Numbers are added to what `out` already holds, and those read before a bad word stay in
        // it when the result is false.
        out.push_back(*v);
    }
    return true;
}

} // namespace

LineSegments::LineSegments(const std::vector<double>& points) {
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        times_.push_back(points[i]);
        values_.push_back(points[i + 1]);
    }
}

double LineSegments::at(double t) {
    // On to the first point after t; back, for a time before the last one read.
    ++steps_;
    // Passes every point at or before t, so among points with equal times the last one counts:
    // with 0 0 1 5 1 9, t = 1 gives 9. As next_ is kept between calls, rising times cost few
    // steps.
    while (next_ < times_.size() && times_[next_] <= t) {
        ++next_;
        ++steps_;
    }
    while (next_ > 0 && times_[next_ - 1] > t) {
        --next_;
        ++steps_;
    }
    if (next_ == 0) {
        // Before the first point its value is held. There must be at least one point, which
        // parseSignalSource sees to.
        return values_.front();
    }
    if (next_ == times_.size()) {
        return values_.back();
    }
    const std::size_t k = next_;
    // Here times_[k - 1] <= t < times_[k], so the divisor is above 0 even when other points share
    // a time. Between 0 s, 10 and 2 s, 20, t = 0.5 gives a share of 0.25 and the value 12.5.
    const double share = (t - times_[k - 1]) / (times_[k] - times_[k - 1]);
    return values_[k - 1] + (values_[k] - values_[k - 1]) * share;
}

std::string signalHelp() {
    return kForms;
}

// Returns an empty string on success. `s.values` must come in empty, because the numbers are
// appended and makeSignalSource reads them by fixed position.
std::string parseSignalSource(const std::vector<std::string>& w, std::size_t first,
                              const std::filesystem::path& folder, SignalStatement& s) {
    if (first >= w.size()) {
        return "a signal needs a source:\n" + std::string(kForms);
    }
    s.kind = w[first];
    const std::size_t rest = first + 1;
    if (s.kind == "constant") {
        return rest + 1 == w.size() && numbers(w, rest, s.values) ? "" : "expected: constant VALUE";
    }
    if (s.kind == "line") {
        if (w.size() - rest < 2 || (w.size() - rest) % 2 != 0 || !numbers(w, rest, s.values)) {
            return "expected: line TIME VALUE [TIME VALUE...], numbers";
        }
        for (std::size_t i = 2; i < s.values.size(); i += 2) {
            // Compares times only, two places apart. Equal times pass and make a jump in the line.
            if (s.values[i] < s.values[i - 2]) {
                return "line: the times must not go backwards";
            }
        }
        return "";
    }
    if (s.kind == "lfo") {
        if (rest >= w.size()) {
            return "expected: lfo SHAPE RATE DEPTH OFFSET [PHASE] [to RATE2 T0 T1]";
        }
        s.shape = w[rest];
        if (s.shape != "sine" && s.shape != "triangle" && s.shape != "saw" && s.shape != "square") {
            return "lfo: unknown shape '" + shownWord(s.shape) + "' (sine, triangle, saw, square)";
        }
        std::vector<std::string> words(w.begin() + static_cast<std::ptrdiff_t>(rest + 1), w.end());
        std::vector<std::string> ramp;
        // The ramp is split off first, so that the words before "to" can be counted by themselves:
        // three, or four with PHASE.
        if (const auto to = std::find(words.begin(), words.end(), "to"); to != words.end()) {
            ramp.assign(to + 1, words.end());
            words.erase(to, words.end());
        }
        if (words.size() < 3 || words.size() > 4 || !numbers(words, 0, s.values) ||
            (!ramp.empty() && ramp.size() != 3)) {
            return "expected: lfo SHAPE RATE DEPTH OFFSET [PHASE] [to RATE2 T0 T1], numbers";
        }
        // PHASE is filled in when left out, so that RATE2, T0 and T1 land at positions 4, 5 and 6
        // in either case.
        if (s.values.size() == 3) {
            s.values.push_back(0.0);
        }
        if (!ramp.empty() && (!numbers(ramp, 0, s.values) || s.values[6] < s.values[5])) {
            return "lfo: the rate's ramp needs RATE2 T0 T1, numbers with T1 not before T0";
        }
        return "";
    }
    if (s.kind == "noise") {
        s.shape = rest < w.size() ? w[rest] : "";
        // 0 marks an unknown shape. The number reading below stops before the last word, since
        // SEED has its own range and must be whole.
        const std::size_t count = s.shape == "white" ? 2 : s.shape == "hold" ? 3 : 0;
        if (count == 0 || w.size() != rest + 1 + count ||
            !numbers(w, rest + 1, s.values, w.size() - 1)) {
            return "expected: noise white AMPLITUDE SEED, or noise hold RATE AMPLITUDE SEED";
        }
        constexpr WholeRange kSeeds{0, 4294967295};
        const std::optional<std::int64_t> seed = kSeeds.read(w.back());
        if (!seed) {
            return "noise: " + kSeeds.refusal("SEED", w.back());
        }
        s.seed = static_cast<std::uint32_t>(*seed);
        if (s.shape == "white") {
            // White noise gets a hold rate of 0 in front, so that both shapes store the rate at
            // position 0 and the amplitude at 1.
            s.values.insert(s.values.begin(), 0.0);
        }
        return "";
    }
    if (s.kind == "file") {
        if (w.size() != rest + 2) {
            return "expected: file PATH CHANNEL";
        }
        // As many channels as a sound file may hold.
        constexpr WholeRange kChannels{1, 1024};
        const std::optional<std::int64_t> channel = kChannels.read(w[rest + 1]);
        if (!channel) {
            return "file: " + kChannels.refusal("CHANNEL", w[rest + 1]);
        }
        // With an absolute PATH the / operator drops `folder` and gives PATH itself.
        s.file = folder / w[rest];
        s.channel = static_cast<long>(*channel);
        return "";
    }
    return "unknown signal source '" + shownWord(s.kind) + "':\n" + std::string(kForms);
}

namespace {

// A file source's channel against the channels of its file.
std::string channelProblem(const SignalStatement& s, std::int64_t channels) {
    // Channels count from 1, so a channel equal to the count is the last one and passes.
    if (s.channel <= channels) {
        return "";
    }
    return shownWord(s.file.string()) + " has " + counted(channels, "channel") + ", not " +
           std::to_string(s.channel);
}

} // namespace

// Expects a statement that parseSignalSource has accepted: the values are read without a size
// check, and any kind not named here is taken as a file. Null comes back only when that file
// cannot be read.
std::unique_ptr<SignalSource> makeSignalSource(const SignalStatement& s, int sampleRate,
                                               std::string& error) {
    if (s.kind == "constant") {
        return std::make_unique<Constant>(s.values[0]);
    }
    if (s.kind == "line") {
        return std::make_unique<Line>(s.values, sampleRate);
    }
    if (s.kind == "lfo") {
        return std::make_unique<Lfo>(s.shape, s.values, sampleRate);
    }
    if (s.kind == "noise") {
        return std::make_unique<Noise>(s.values[0], s.values[1], s.seed, sampleRate);
    }
    std::vector<float> samples;
    if (!readSignalFile(s.file, s.channel, sampleRate, samples, error)) {
        return nullptr;
    }
    return std::make_unique<FileChannel>(std::move(samples));
}

std::string checkSignalFile(const SignalStatement& s) {
    // The other kinds involve no file, so an empty string, meaning no problem, is their answer.
    if (s.kind != "file") {
        return "";
    }
    BufferData shape;
    std::string error;
    if (!probeSoundFile(s.file, shape, error)) {
        return error;
    }
    return channelProblem(s, shape.channels);
}

} // namespace voktool
