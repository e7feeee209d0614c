// Pictures in a build without cairo and FFTW (the Windows one): none are drawn, and asking for
// one is refused with a line.
#include "tools/vokPicture.h"

#include <stdexcept>

namespace voktool {

std::string pictureUnavailable() {
    return "this build of vok draws no pictures (it was built without cairo and FFTW)";
}

void drawWritten(const SoundWriter&, const std::string&, const OutputTarget&) {
    throw std::runtime_error(pictureUnavailable());
}

int pictureCommand(const PictureOptions&, std::ostream&, std::ostream& err) {
    err << "vok: picture: " << pictureUnavailable() << '\n';
    return 1;
}

} // namespace voktool
