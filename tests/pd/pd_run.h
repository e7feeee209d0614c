// Running the real Pure Data headless from a test: the process with a bounded run time and
// its console, a private folder for the patch and its files, sound files in and out, and the
// boxes of a patch file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vokPdTest {

/// What a run of Pd left behind.
struct PdRun {
    bool timedOut = false;          ///< killed after the time limit
    int exitStatus = -1;            ///< the exit status, or -1 when Pd did not exit by itself
    std::vector<std::string> lines; ///< the console, one line each, in order
    std::string command;            ///< the command line, for messages
};

/// Runs Pd with the vok objects on its path and the given patches opened, without GUI, audio
/// devices, preferences or real-time priority, at 48 kHz, until it quits or `seconds` have
/// passed. In sanitizer builds the sanitizer's runtime is preloaded into Pd, which the objects'
/// instrumented code needs.
PdRun runPd(const std::vector<std::filesystem::path>& patches, const std::filesystem::path& logFile,
            int seconds = 60);

/// The command line and the console's last lines, for a failure message.
std::string describe(const PdRun& run, std::size_t lines = 20);

/// Console lines that report a problem: errors, objects or connections Pd could not make,
/// messages it refused, warnings.
std::vector<std::string> problemLines(const std::vector<std::string>& lines);

/// A folder of its own under the system's temporary folder, removed again unless kept.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// Leaves the folder in place, for a look after a failure.
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

/// The samples of a sound file, channels interleaved.
struct Sound {
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples;
    long frames() const { return channels > 0 ? static_cast<long>(samples.size()) / channels : 0; }
    float at(long frame, int channel) const {
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    }
};

/// Writes 32-bit float WAV; false on failure.
bool writeSound(const std::filesystem::path& file, const Sound& sound);
/// Reads any sound file libsndfile knows; no channels when it cannot.
Sound readSound(const std::filesystem::path& file);

/// One box of a patch's top-level canvas, in creation order: its kind ("obj", "msg", "text",
/// "floatatom", "restore" for a subpatch or graph, ...), for an "obj" its class name and
/// arguments, for a "msg" its words, and whether any patch cord leaves it.
struct PatchBox {
    std::string kind;
    std::string className;
    std::vector<std::string> arguments;
    bool connected = false;
};
/// The boxes of a patch file's top-level canvas; Pd numbers them from 0 in this order.
std::vector<PatchBox> topLevelBoxes(const std::filesystem::path& patch);

} // namespace vokPdTest
