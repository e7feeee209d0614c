// `vok render`: checks a script whole, then renders it through the host into a sound file.
#pragma once

#include "tools/vokScript.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace voktool {

/// What the command line gives `vok render`; every option overrides the script.
struct RenderOptions {
    std::filesystem::path script;                ///< the render script
    std::optional<std::filesystem::path> output; ///< -o; else SCRIPT's name in the current folder
    RenderSettings settings;                     ///< --samplerate, --vectorsize, --duration
    std::optional<std::string> format;           ///< --format wav|aiff|flac
    std::optional<std::string> bits;             ///< --bits 16|24|32f
    std::vector<std::string> searchPath;         ///< --path folders searched for plug-ins first
};

/// Runs the command. Objects' posts and outlet values go to `out`, console errors and the
/// command's own messages to `err`. Returns the process exit code.
int renderCommand(const RenderOptions& options, std::ostream& out, std::ostream& err);

/// The script syntax, for `vok render --help`.
std::string scriptHelp();

} // namespace voktool
