// Pictures of takes: a PNG of a sound file's waveform per channel and its spectrogram, drawn by
// `vok picture FILE` and by `vok render --picture PNG` from the file the render wrote. Builds
// without cairo and FFTW (the Windows one) draw none and say so.
#pragma once

#include "tools/vokSoundFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace voktool {

/// Empty when this build draws pictures, else the line that says why not.
std::string pictureUnavailable();

/// Empty when `path` may name a picture (a name ending in .png in any case, or - for standard
/// output), else why not: a picture is a PNG, so that its name says what it holds.
inline std::string pictureNameProblem(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return path == "-" || extension == ".png"
               ? ""
               : "a picture is written as a PNG: give a name ending in .png";
}

/// Draws the file `writer` wrote, after its commit(), headed by `title`, into a PNG written to
/// `picture` as a render is written. Throws std::runtime_error.
void drawWritten(const SoundWriter& writer, const std::string& title, const OutputTarget& picture);

/// What the command line gives `vok picture`.
struct PictureOptions {
    std::filesystem::path sound;                 ///< the sound file drawn
    std::optional<std::filesystem::path> output; ///< -o; else the sound's name with .png, here
};

/// Runs `vok picture`; the closing line goes to `out`, what it refuses to `err`. Returns the exit
/// code: 0 drawn, 1 not.
int pictureCommand(const PictureOptions& options, std::ostream& out, std::ostream& err);

} // namespace voktool
