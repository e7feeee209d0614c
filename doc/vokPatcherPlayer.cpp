// vok-patcher-player: the package checks' player of Max patchers (not a product).
//   vok-patcher-player render PATCHER [options]   renders the dac's channels; prints a summary
//   vok-patcher-player compare REFERENCE OTHER    compares two 32-bit float renders
// Both print one JSON object; a patcher that cannot be played gives one line on stderr and 1.
#include "doc/vokPlayer.h"
#include "host/include/vokhost.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <sndfile.hh>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

namespace {

using nlohmann::json;

// Samples are interleaved, so sample c of frame f sits at f * channels + c and the vector holds
// frames times channels values.
struct Sound {
    int channels = 0;
    std::vector<float> samples;
};

// Loads a whole file into memory for compare. SndfileHandle reports a failed open through error()
// rather than by throwing, so the check turns it into an exception that main prints.
Sound readSound(const std::string& path) {
    SndfileHandle file(path);
    if (file.error() != 0) {
        throw std::runtime_error(path + ": " + file.strError());
    }
    Sound s;
    s.channels = file.channels();
    s.samples.resize(static_cast<std::size_t>(file.frames() * file.channels()));
    // readf counts in frames, not samples, which is why the buffer was sized by frames times
    // channels first.
    file.readf(s.samples.data(), file.frames());
    return s;
}

// Frames where some channel sounds after a frame where none did.
std::vector<std::int64_t> onsets(const Sound& s) {
    std::vector<std::int64_t> out;
    bool before = false;
    // A width of at least 1 keeps the loop below advancing through the samples even for a Sound
    // with no channels set.
    const auto width = static_cast<std::size_t>(std::max(s.channels, 1));
    for (std::size_t f = 0; f * width < s.samples.size(); ++f) {
        bool now = false;
        for (std::size_t c = 0; c < width; ++c) {
            // The test is for exact zero, with no threshold: one frame of zeros in all channels is
            // enough to make the next nonzero frame a new onset. Stereo frames (0,0) (0,0.5)
            // (0.2,0) (0,0) (0.1,0) give onsets 1 and 4.
            now = now || s.samples[f * width + c] != 0.0f;
        }
        if (now && !before) {
            out.push_back(static_cast<std::int64_t>(f));
        }
        before = now;
    }
    return out;
}

// The largest absolute sample over all channels together, or 0 for an empty vector.
double peakOf(const std::vector<float>& v) {
    double peak = 0.0;
    for (float x : v) {
        peak = std::max(peak, std::fabs(static_cast<double>(x)));
    }
    return peak;
}

// Takes the settings by value because the parsed clicks are appended to this copy before it goes
// to the player.
int render(const std::string& patcherFile, vokplayer::Settings settings,
           const std::vector<std::string>& clicks, const std::string& output,
           const std::vector<std::string>& path) {
    for (const std::string& c : clicks) {
        const std::size_t colon = c.find(':');
        if (colon == std::string::npos) {
            throw std::runtime_error("--click " + c + ": expected MS:BOX");
        }
        // Splits at the first colon, so "500:main/play" becomes 500 and "main/play", and later
        // colons stay in the box name. stod throws when the part before the colon doesn't start
        // with a number.
        settings.clicks.push_back({std::stod(c.substr(0, colon)), c.substr(colon + 1)});
    }
    vokhost::setSearchPath(path);
    std::ifstream in(patcherFile);
    if (!in) {
        throw std::runtime_error("cannot read " + patcherFile);
    }
    const json file = json::parse(in);
    // Malformed JSON or a missing "patcher" key throws here, before an output file is created or
    // changed.
    const vokplayer::Render r = vokplayer::play(file.at("patcher"), settings);
    if (!output.empty()) {
        SndfileHandle out(output, SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, r.channels,
                          settings.sampleRate);
        if (out.error() != 0) {
            throw std::runtime_error(output + ": " + out.strError());
        }
        // writef takes a frame count, so the interleaved size is divided by the channels: 96000
        // samples in 2 channels are 48000 frames.
        out.writef(r.samples.data(), static_cast<sf_count_t>(r.samples.size() /
                                                             static_cast<std::size_t>(r.channels)));
    }
    json tabs = json::object();
    for (const auto& [name, t] : r.tabs) {
        tabs[name] = {{"peak", t.peak}, {"firstSound", t.firstSound}, {"unreached", t.unreached}};
    }
    const Sound s{r.channels, r.samples};
    const std::vector<std::int64_t> starts = onsets(s);
    // firstSound is a frame index, not a time, and is -1 when the render is silent throughout.
    std::cout << json{{"channels", r.channels},
                      {"frames", r.samples.size() / static_cast<std::size_t>(r.channels)},
                      {"peak", peakOf(r.samples)},
                      {"firstSound", starts.empty() ? -1 : starts.front()},
                      {"unreached", r.unreached},
                      {"tabs", tabs},
                      {"warnings", r.warnings}}
                     .dump()
              << '\n';
    return 0;
}

// Differing renders are a result, not a failure: the return value is still 0, and callers must
// read the printed fields.
int compare(const std::string& reference, const std::string& other) {
    const Sound a = readSound(reference);
    const Sound b = readSound(other);
    double difference = 0.0;
    // Samples are only compared when both shapes match, which also keeps the index within b.
    // Otherwise the difference stays 0, so it means something only together with "channels",
    // "frames" and "identical".
    if (a.channels == b.channels && a.samples.size() == b.samples.size()) {
        for (std::size_t i = 0; i < a.samples.size(); ++i) {
            difference = std::max(difference, std::fabs(static_cast<double>(a.samples[i]) -
                                                        static_cast<double>(b.samples[i])));
        }
    }
    const std::vector<std::int64_t> ao = onsets(a);
    const std::vector<std::int64_t> bo = onsets(b);
    std::int64_t shift = 0;
    // Onsets are paired by position and the largest distance in frames is kept: {100, 500} against
    // {103, 498} gives 3. Unpaired onsets at the end of the longer list don't count here; the two
    // totals under "onsets" reveal them.
    for (std::size_t i = 0; i < std::min(ao.size(), bo.size()); ++i) {
        shift = std::max(shift, std::abs(ao[i] - bo[i]));
    }
    std::cout << json{{"channels", {a.channels, b.channels}},
                      {"frames",
                       {a.samples.size() / static_cast<std::size_t>(std::max(a.channels, 1)),
                        b.samples.size() / static_cast<std::size_t>(std::max(b.channels, 1))}},
                      {"peak", peakOf(a.samples)},
                      {"difference", difference},
                      {"identical", a.channels == b.channels && a.samples == b.samples},
                      {"onsets", {ao.size(), bo.size()}},
                      {"onsetShift", shift}}
                     .dump()
              << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"The package checks' player of Max patchers"};
    // Exactly one subcommand is required, so below, anything other than render must be compare.
    app.require_subcommand(1);
    vokplayer::Settings settings;
    std::string patcher;
    std::string output;
    std::vector<std::string> clicks;
    std::vector<std::string> path;
    CLI::App* r = app.add_subcommand("render", "render a patcher's dac channels");
    r->add_option("patcher", patcher, ".maxpat or .maxhelp")->required();
    // Options write straight into the settings, so one left out keeps the default from
    // vokplayer::Settings.
    r->add_option("--samplerate", settings.sampleRate)->check(CLI::Range(1, 768000));
    r->add_option("--vectorsize", settings.vectorSize)->check(CLI::Range(1, 4096));
    r->add_option("--duration", settings.seconds)->check(CLI::PositiveNumber);
    r->add_option("--seed", settings.seed, "seeds our objects as vok render --seed does");
    r->add_option("--media", settings.media, "the folder of the files buffer~ and sfplay~ read");
    r->add_option("--click", clicks, "MS:BOX, BOX a varname or TAB/VARNAME (repeatable)");
    r->add_option("-o", output, "a 32-bit float WAV of the dac's channels");
    r->add_option("--path", path, "folders searched for plug-ins first (repeatable)");
    r->add_flag("--every-outlet", settings.everyOutlet,
                "our objects' signal outlets must each reach a dac, control signals aside");
    std::string reference;
    std::string other;
    CLI::App* c = app.add_subcommand("compare", "compare two 32-bit float renders");
    c->add_option("reference", reference)->required();
    c->add_option("other", other)->required();
    // On a bad command line or a help request this macro prints the text and returns from main
    // itself, before the try block.
    CLI11_PARSE(app, argc, argv);
    try {
        if (r->parsed()) {
            return render(patcher, settings, clicks, output, path);
        }
        return compare(reference, other);
    } catch (const std::exception& e) {
        // Both commands print their JSON as their last step, so an exception leaves no partial
        // object on stdout.
        std::cerr << "vok-patcher-player: " << e.what() << '\n';
        return 1;
    }
}
