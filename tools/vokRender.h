// `vok render`: checks a script whole, then renders it through the host into a sound file.
#pragma once

#include "host/include/max/ext.h"
#include "tools/vokScript.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace voktool {

/// What the command line gives `vok render`; every option overrides the script.
struct RenderOptions {
    std::filesystem::path script;                ///< the render script
    std::optional<std::filesystem::path> output; ///< -o; "-" is standard output; else SCRIPT's name
    std::optional<std::filesystem::path> picture; ///< --picture: a PNG of the written file
    RenderSettings settings;                      ///< --samplerate, --vectorsize
    std::optional<std::string> duration;          ///< --duration, as written: checked by the render
    std::optional<std::string> format;            ///< --format wav|rf64|aiff|flac
    std::optional<std::string> bits;              ///< --bits 16|24|32f
    std::optional<std::uint32_t> seed;            ///< --seed; else one is drawn and printed
    bool keepGoing = false;                       ///< --keep-going: render despite refused messages
    bool strict = false;                          ///< --strict: refused messages fail the command
    std::vector<std::string> searchPath;          ///< --path folders searched for plug-ins first
};

/// The exit codes of `vok render`, besides 128 + N for a render stopped by signal N.
enum ExitCode : int {
    kWritten = 0,      ///< the file is written
    kNotWritten = 1,   ///< mistakes or refusals stopped the render, or it failed (or, after
                       ///< writing the sound, the picture could not be drawn)
    kStrictRefused = 2 ///< written, but with --strict an object refused a scripted message
};

/// Runs the command. What objects post and send on their outlets, and the closing lines, go to
/// `out` (to `err` when the sound goes to standard output); every error and warning goes to
/// `err`. Returns the process exit code.
int renderCommand(const RenderOptions& options, std::ostream& out, std::ostream& err);

/// Seeds object x of class className as `vok render --seed renderSeed` seeds the object at place
/// `index` of its script (before its first block), so that another program drives the same take.
void seedAsRender(t_object* x, const std::string& className, std::uint32_t renderSeed,
                  std::size_t index);

/// The script syntax, for `vok render --help`.
std::string scriptHelp();

} // namespace voktool
