// Pictures of takes: a PNG of a sound file's waveform per channel and its spectrogram, drawn by
// `vok picture FILE` and by `vok render --picture PNG` from the file the render wrote. Builds
// without cairo and FFTW (the Windows one) draw none and say so.
#pragma once

#include "tools/vokSoundFile.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace voktool {

/// Empty when this build draws pictures, else the line that says why not.
std::string pictureUnavailable();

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
