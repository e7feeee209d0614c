// Buffer generators: one period of a wave, a window over the whole buffer, or seeded noise.
#include "tools/vokGenerators.h"

#include "tools/vokScript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>

namespace voktool {

namespace {

// Builds a host buffer's contents from a generator name and KEY=VALUE words. generate() refuses
// unknown names, impossible sizes and keys the generator does not take, then either draws noise
// straight into the samples or has shape() fill one channel of doubles, which it scales by amp and
// copies to the channels. Parameters keeps values as text and converts one when asked. The table
// feeds the help and the name check, while accepted keys and maths sit in knownParameters() and
// shape(), so the three have to agree.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The parameters every generator takes.
constexpr const char* kSharedParameters =
    "amp=A (peak value, default 1), rate=HZ (the buffer's own rate, default the render's)";

// The order here is the order of the help text. The parameter strings are only shown, not parsed:
// a key named here is still refused unless knownParameters() lists it, and a new name without its
// own branch in shape() would come out as a rectangle.
const std::vector<GeneratorInfo> kGenerators = {
    {"sine", "one period of a sine, starting at 0 and rising", "phase=P"},
    {"saw", "one period of a rising saw, starting at 0", "phase=P"},
    {"square", "one period of a square, high first", "phase=P, duty=D (0 to 1, default 0.5)"},
    {"triangle", "one period of a triangle, starting at 0 and rising", "phase=P"},
    {"partials", "one period of a sum of harmonics 1, 2, 3...",
     "phase=P, amps=A1,A2,... (required), phases=P1,P2,... (periods, default 0), "
     "normalize=1|0 (scale the peak to amp, default 1)"},
    {"hann", "Hann window", ""},
    {"hamming", "Hamming window", ""},
    {"blackman", "Blackman window", ""},
    {"gauss", "Gaussian window", "sigma=S (width in half-lengths, above 0, default 0.4)"},
    {"tukey", "Tukey window: cosine edges around a flat top",
     "alpha=A (share of the length in the edges, 0 to 1, default 0.5)"},
    {"expdecay", "exponential decay from 1 at the first frame",
     "db=D (fall at the last frame in dB, above 0, default 60)"},
    {"rectangle", "rectangular window: every frame 1", ""},
    {"noise", "white noise, uniform between -amp and amp", "seed=N (0 or more, default 1)"},
};

// Parameter values by key, each key at most once.
class Parameters {
public:
    // Splits each word at its first '=', so a value may itself contain '=' and may be empty; an
    // empty key is refused. Values are not checked here, only when a reader asks for them.
    bool parse(const std::vector<std::string>& words, std::string& error) {
        for (const std::string& word : words) {
            const auto eq = word.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "'" + shownWord(word) + "' is not KEY=VALUE";
                return false;
            }
            const std::string key = word.substr(0, eq);
            // emplace leaves an existing entry alone and reports false, which is how a repeated
            // key is caught instead of silently replacing the first value.
            if (!values_.emplace(key, word.substr(eq + 1)).second) {
                error = "parameter '" + shownWord(key) + "' given twice";
                return false;
            }
        }
        return true;
    }

    // Refuses any key not in `known`.
    bool onlyKnown(const std::vector<std::string>& known, const std::string& generator,
                   std::string& error) const {
        // The map is sorted, so with several unknown keys the alphabetically first one is
        // reported, whatever the order typed.
        for (const auto& [key, value] : values_) {
            if (std::find(known.begin(), known.end(), key) == known.end()) {
                std::string list;
                for (const std::string& k : known) {
                    list += (list.empty() ? "" : ", ") + k;
                }
                error = "unknown parameter '" + shownWord(key) + "' for " + generator +
                        " (it takes " + list + ")";
                return false;
            }
        }
        return true;
    }

    // The number under `key`, or `fallback` when absent; `valid` says which values are allowed.
    bool number(const std::string& key, double fallback, const std::function<bool(double)>& valid,
                const char* range, double& out, std::string& error) const {
        const auto it = values_.find(key);
        if (it == values_.end()) {
            // The fallback is stored without passing through `valid`, so the caller answers for it
            // being in range.
            out = fallback;
            return true;
        }
        const std::optional<double> v = parseNumber(it->second);
        if (!v || !valid(*v)) {
            error = key + "=" + shownWord(it->second) + ": " + range;
            return false;
        }
        out = *v;
        return true;
    }

    // The whole number under `key` in `range`, or `fallback` when absent.
    bool whole(const std::string& key, std::int64_t fallback, const WholeRange& range,
               std::int64_t& out, std::string& error) const {
        const auto it = values_.find(key);
        if (it == values_.end()) {
            out = fallback;
            return true;
        }
        if (const std::optional<std::int64_t> v = range.read(it->second)) {
            out = *v;
            return true;
        }
        error = range.refusal(key, it->second);
        return false;
    }

    // A comma-separated list of numbers under `key`; empty when absent.
    bool list(const std::string& key, std::vector<double>& out, std::string& error) const {
        out.clear();
        const auto it = values_.find(key);
        if (it == values_.end()) {
            // Absence is not an error here; a caller that requires the list has to ask has()
            // first.
            return true;
        }
        std::stringstream in(it->second);
        std::string item;
        while (std::getline(in, item, ',')) {
            const std::optional<double> v = parseNumber(item);
            if (!v) {
                error =
                    key + "=" + shownWord(it->second) + ": a list of numbers separated by commas";
                return false;
            }
            out.push_back(*v);
        }
        // getline yields no item from an empty value, so "amps=" ends up here rather than failing
        // as a bad number.
        if (out.empty()) {
            error = key + "= needs at least one number";
            return false;
        }
        return true;
    }

    bool has(const std::string& key) const { return values_.count(key) != 0; }

private:
    // The raw text after '=', converted anew by number(), whole() or list().
    std::map<std::string, std::string> values_;
};

// The part of x above the next lower whole number. Because floor rounds down, negative positions
// wrap as well: -0.25 gives 0.75, so a negative phase shifts a wave correctly.
double fraction(double x) {
    return x - std::floor(x);
}

// Position of frame i in a window of n frames: 0 at the first frame, 1 at the last.
double windowPosition(std::int64_t i, std::int64_t n) {
    // Dividing by n - 1 puts both ends in the window: 5 frames lie at 0, 0.25, 0.5, 0.75 and 1. A
    // single frame would divide zero by zero, so it takes the middle instead.
    return n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.5;
}

bool positive(double v) {
    return v > 0.0;
}
// Both ends are allowed, so the formulas that use such a value must cope with exactly 0 and
// exactly 1.
bool unitRange(double v) {
    return v >= 0.0 && v <= 1.0;
}
bool anyValue(double) {
    return true;
}

// Fills one channel's values of a wave or window generator; noise is handled apart.
bool shape(const std::string& name, const Parameters& p, std::int64_t n, std::vector<double>& v,
           std::string& error) {
    v.assign(static_cast<std::size_t>(n), 0.0);
    double phase = 0.0;
    // Read for windows too, but they get the default 0, since generate() has already refused
    // phase= for them through knownParameters().
    if (!p.number("phase", 0.0, anyValue, "a number of periods", phase, error)) {
        return false;
    }
    // Divides by n, not n - 1, so the last frame stops one step short of the next period and a
    // looped buffer does not repeat its first value. With 4 frames and no phase, t is 0, 0.25, 0.5
    // and 0.75.
    const auto wave = [&](const std::function<double(double)>& f) {
        for (std::int64_t i = 0; i < n; ++i) {
            v[static_cast<std::size_t>(i)] =
                f(phase + static_cast<double>(i) / static_cast<double>(n));
        }
    };
    const auto window = [&](const std::function<double(double)>& f) {
        for (std::int64_t i = 0; i < n; ++i) {
            v[static_cast<std::size_t>(i)] = f(windowPosition(i, n));
        }
    };
    if (name == "sine") {
        wave([](double t) { return std::sin(kTwoPi * t); });
    } else if (name == "saw") {
        // The half-period shift makes the ramp start at 0 and puts the jump in the middle: t = 0,
        // 0.25, 0.5, 0.75 gives 0, 0.5, -1, -0.5.
        wave([](double t) { return 2.0 * fraction(t + 0.5) - 1.0; });
    } else if (name == "square") {
        double duty = 0.5;
        if (!p.number("duty", 0.5, unitRange, "from 0 to 1", duty, error)) {
            return false;
        }
        // With duty 0 no fraction is below it and the wave stays at -1; with duty 1 it stays at 1.
        wave([duty](double t) { return fraction(t) < duty ? 1.0 : -1.0; });
    } else if (name == "triangle") {
        // The quarter-period shift starts the wave on its rising side: t = 0, 0.25, 0.5, 0.75
        // gives 0, 1, 0, -1.
        wave([](double t) { return 1.0 - 4.0 * std::abs(fraction(t + 0.25) - 0.5); });
    } else if (name == "partials") {
        std::vector<double> amps;
        std::vector<double> phases;
        double normalize = 1.0;
        if (!p.has("amps")) {
            error = "partials needs amps=A1,A2,... (the amplitude of each harmonic)";
            return false;
        }
        // The || chain stops at the first failure, so `error` describes that one and is not
        // overwritten by a later check.
        if (!p.list("amps", amps, error) || !p.list("phases", phases, error) ||
            !p.number(
                "normalize", 1.0, [](double x) { return x == 0.0 || x == 1.0; }, "0 or 1",
                normalize, error)) {
            return false;
        }
        if (phases.size() > amps.size()) {
            error = "phases= has more values than amps=";
            return false;
        }
        // Harmonics without a phase of their own start at 0. The sum below indexes both lists with
        // the same k, so they must have equal length.
        phases.resize(amps.size(), 0.0);
        wave([&](double t) {
            double sum = 0.0;
            for (std::size_t k = 0; k < amps.size(); ++k) {
                // Index k is harmonic k + 1. The common phase is already in t and so is multiplied
                // by the harmonic number, which moves the whole wave without changing its form;
                // phases[k] moves only its own harmonic, in periods of that harmonic.
                sum += amps[k] * std::sin(kTwoPi * (static_cast<double>(k + 1) * t + phases[k]));
            }
            return sum;
        });
        // The peak is taken from the computed frames, not from the sum of the amplitudes, so the
        // largest sample reaches exactly 1 before amp is applied. If all frames are 0 there is
        // nothing to scale, and the test on peak avoids dividing by zero.
        double peak = 0.0;
        for (const double x : v) {
            peak = std::max(peak, std::abs(x));
        }
        if (normalize == 1.0 && peak > 0.0) {
            for (double& x : v) {
                x /= peak;
            }
        }
    } else if (name == "hann") {
        window([](double x) { return 0.5 - 0.5 * std::cos(kTwoPi * x); });
    } else if (name == "hamming") {
        window([](double x) { return 0.54 - 0.46 * std::cos(kTwoPi * x); });
    } else if (name == "blackman") {
        window([](double x) {
            return 0.42 - 0.5 * std::cos(kTwoPi * x) + 0.08 * std::cos(2.0 * kTwoPi * x);
        });
    } else if (name == "gauss") {
        double sigma = 0.4;
        if (!p.number("sigma", 0.4, positive, "above 0", sigma, error)) {
            return false;
        }
        window([sigma](double x) {
            // Distance from the centre in standard deviations, sigma being a share of the
            // half-length 0.5. With sigma 0.4 the ends are 0.5 / 0.2 = 2.5 deviations out and the
            // window falls to about 0.044 there.
            const double d = (x - 0.5) / (0.5 * sigma);
            return std::exp(-0.5 * d * d);
        });
    } else if (name == "tukey") {
        double alpha = 0.5;
        if (!p.number("alpha", 0.5, unitRange, "from 0 to 1", alpha, error)) {
            return false;
        }
        window([alpha](double x) {
            const double edge = alpha / 2.0;
            // The distance to the nearer end lets one formula serve both edges. With alpha 0.5 the
            // edge is 0.25 wide, and x = 0.125 gives half height. With alpha 0 the edge is 0, d >=
            // edge holds throughout and the division by edge is never reached; alpha 1 gives the
            // Hann window.
            const double d = std::min(x, 1.0 - x);
            return d >= edge ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * d / edge);
        });
    } else if (name == "expdecay") {
        double db = 60.0;
        if (!p.number("db", 60.0, positive, "above 0", db, error)) {
            return false;
        }
        // Decibels of amplitude, hence the 20: with db 60 the last frame is 10^-3 = 0.001 and the
        // midpoint about 0.032.
        window([db](double x) { return std::pow(10.0, -db * x / 20.0); });
    } else {
        // Only "rectangle" arrives here, because generate() has refused unknown names and handles
        // noise itself.
        window([](double) { return 1.0; });
    }
    return true;
}

// The keys onlyKnown() accepts for a generator. A key read in shape() or generate() but left out
// here can never be given by a user.
std::vector<std::string> knownParameters(const std::string& name) {
    std::vector<std::string> keys = {"amp", "rate"};
    const auto add = [&](std::initializer_list<const char*> more) {
        keys.insert(keys.end(), more.begin(), more.end());
    };
    if (name == "sine" || name == "saw" || name == "triangle") {
        add({"phase"});
    } else if (name == "square") {
        add({"phase", "duty"});
    } else if (name == "partials") {
        add({"phase", "amps", "phases", "normalize"});
    } else if (name == "gauss") {
        add({"sigma"});
    } else if (name == "tukey") {
        add({"alpha"});
    } else if (name == "expdecay") {
        add({"db"});
    } else if (name == "noise") {
        add({"seed"});
    }
    return keys;
}

} // namespace

const std::vector<GeneratorInfo>& generators() {
    return kGenerators;
}

bool isGenerator(const std::string& name) {
    return std::any_of(kGenerators.begin(), kGenerators.end(),
                       [&](const GeneratorInfo& g) { return name == g.name; });
}

// Takes 4 bytes per 32-bit sample and switches unit at 1 GiB: 268435456 samples read "268435456
// samples, 1.0 GiB", and one fewer is shown in MiB.
std::string describeSamples(std::int64_t samples) {
    const double bytes = static_cast<double>(samples) * sizeof(float);
    const bool gibibytes = bytes >= 1024.0 * 1024.0 * 1024.0;
    char text[64];
    std::snprintf(text, sizeof text, "%lld sample%s, %.1f %s", static_cast<long long>(samples),
                  samples == 1 ? "" : "s",
                  bytes / (gibibytes ? 1024.0 * 1024.0 * 1024.0 : 1024.0 * 1024.0),
                  gibibytes ? "GiB" : "MiB");
    return text;
}

std::string generatorHelp() {
    std::string text = "Generators (buffer NAME GENERATOR FRAMES [CHANNELS] [KEY=VALUE...]):\n";
    for (const GeneratorInfo& g : kGenerators) {
        text += "  " + std::string(g.name) + ": " + g.summary + "\n";
        if (*g.parameters != '\0') {
            text += "      " + std::string(g.parameters) + "\n";
        }
    }
    text += "  Waves hold one period over FRAMES frames; phase=P shifts the start by P periods.\n"
            "  Windows run from the first to the last frame.\n"
            "  Every generator takes " +
            std::string(kSharedParameters) + ".\n";
    return text;
}

bool generate(const std::string& name, std::int64_t frames, std::int64_t channels,
              const std::vector<std::string>& parameters, double sampleRate, BufferData& out,
              std::string& error) {
    if (!isGenerator(name)) {
        error = "unknown generator '" + shownWord(name) + "'";
        return false;
    }
    // Dividing the limit avoids computing frames * channels, which could overflow for huge inputs.
    // The test channels < 1 has to come first, or a count of zero would reach the division.
    if (frames < 1 || channels < 1 || frames > kMaxBufferSamples / channels) {
        error = "a buffer needs 1 to " + std::to_string(kMaxBufferSamples) + " samples in all";
        return false;
    }
    Parameters p;
    double amp = 1.0;
    double rate = sampleRate;
    // parse() must run before the other calls, since they read the map it fills; unknown keys are
    // refused before any value is looked at.
    if (!p.parse(parameters, error) || !p.onlyKnown(knownParameters(name), name, error) ||
        !p.number("amp", 1.0, anyValue, "a number", amp, error) ||
        !p.number("rate", sampleRate, positive, "above 0", rate, error)) {
        return false;
    }
    // From here on `out` is changed, so a refusal of a generator's own parameter below returns
    // false with `out` already resized and zeroed.
    out.frames = frames;
    out.channels = channels;
    out.sampleRate = rate;
    out.samples.assign(static_cast<std::size_t>(frames * channels), 0.0f);
    if (name == "noise") {
        std::int64_t seed = 1;
        // The range is that of an unsigned 32-bit number, so the cast below keeps distinct seeds
        // distinct.
        if (!p.whole("seed", 1, WholeRange{0, 4294967295}, seed, error)) {
            return false;
        }
        // mt19937 is the same sequence on every standard library; the conversion to a value is
        // written out, since std's distributions are not.
        std::mt19937 generator(static_cast<std::uint32_t>(seed));
        for (float& s : out.samples) {
            // Reading the 32 bits as signed and dividing by 2^31 gives values from -1 up to just
            // below 1: 0x40000000 becomes 0.5 and 0x80000000 becomes -1. Draws follow the
            // interleaved order, so another channel count deals the same sequence out differently.
            const auto bits = static_cast<std::int32_t>(generator());
            s = static_cast<float>(amp * (static_cast<double>(bits) / 2147483648.0));
        }
        return true;
    }
    std::vector<double> values;
    if (!shape(name, p, frames, values, error)) {
        return false;
    }
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(amp * values[static_cast<std::size_t>(i)]);
        // Frame i owns the `channels` samples from i * channels on: in stereo, frame 3 fills
        // samples 6 and 7.
        std::fill_n(out.samples.begin() + i * channels, channels, value);
    }
    return true;
}

} // namespace voktool
