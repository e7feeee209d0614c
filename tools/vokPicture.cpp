// Pictures of takes: cairo draws them (text in DejaVu Sans) and writes the PNG, FFTW computes the
// spectra. The work is bounded whatever the file's length: one pass over the frames for the
// waveforms, and at most kSpectraPerColumn spectra for each of the plot's columns.
#include "tools/vokPicture.h"

#include "tools/vokPictureLayout.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fftw3.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace voktool {

namespace {

// The fonts, read from their files (fonts-dejavu-core) rather than looked up, so that every
// picture has the same letters.
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kRegularFont = "DejaVuSans.ttf";
constexpr const char* kBoldFont = "DejaVuSans-Bold.ttf";
// Spectra averaged into one column: enough to stand for a long column, few enough that an hour
// draws in seconds.
constexpr int kSpectraPerColumn = 4;
// Samples read at a time for the waveforms.
constexpr sf_count_t kReadSamples = 1 << 20;

// What the picture shows of a file.
struct Analysis {
    int channels = 0;
    int sampleRate = 0;
    std::int64_t frames = 0;
    int shown = 0;            // channels drawn as waveforms
    std::vector<float> low;   // each drawn channel's smallest sample in each column
    std::vector<float> high;  // and its largest; [channel * columns + column]
    std::vector<float> level; // the channels' mix in dBFS, [row * columns + column]
};

// Each column's smallest and largest sample of each drawn channel, from one pass over the file
// (a file shorter than the plot is read again where columns share frames).
void measureWaveforms(SndfileHandle& in, int columns, Analysis& a) {
    a.low.assign(static_cast<std::size_t>(a.shown * columns), 0.0f);
    a.high.assign(a.low.size(), 0.0f);
    const sf_count_t most = std::max<sf_count_t>(1, kReadSamples / a.channels);
    std::vector<float> chunk(static_cast<std::size_t>(most * a.channels));
    std::vector<float> low(static_cast<std::size_t>(a.shown));
    std::vector<float> high(low.size());
    sf_count_t at = 0;
    for (int c = 0; c < columns; ++c) {
        const FrameSpan span = columnFrames(c, columns, a.frames);
        if (span.first != at && (at = in.seek(span.first, SEEK_SET)) != span.first) {
            throw std::runtime_error("cannot read from frame " + std::to_string(span.first));
        }
        std::fill(low.begin(), low.end(), std::numeric_limits<float>::infinity());
        std::fill(high.begin(), high.end(), -std::numeric_limits<float>::infinity());
        while (at < span.end) {
            const sf_count_t n = in.readf(chunk.data(), std::min(most, span.end - at));
            if (n <= 0) {
                throw std::runtime_error("the file ends after " + std::to_string(at) + " of " +
                                         std::to_string(a.frames) + " frames");
            }
            for (sf_count_t i = 0; i < n; ++i) {
                for (int ch = 0; ch < a.shown; ++ch) {
                    const float v = chunk[static_cast<std::size_t>(i * a.channels + ch)];
                    low[static_cast<std::size_t>(ch)] =
                        std::min(low[static_cast<std::size_t>(ch)], v);
                    high[static_cast<std::size_t>(ch)] =
                        std::max(high[static_cast<std::size_t>(ch)], v);
                }
            }
            at += n;
        }
        for (int ch = 0; ch < a.shown; ++ch) {
            const auto k = static_cast<std::size_t>(ch * columns + c);
            a.low[k] = low[static_cast<std::size_t>(ch)];
            a.high[k] = high[static_cast<std::size_t>(ch)];
        }
    }
}

// The frequency rows' bins: those whose centres lie in the row, and the two around its middle.
struct RowBins {
    int first = 0; // bins first .. end - 1 lie in the row
    int end = 0;
    int below = 0;    // the bin at or below the row's middle frequency
    double share = 0; // how far the middle lies towards the next bin
};

std::vector<RowBins> rowBins(const FrequencyAxis& axis, int rows, double binHz, int bins) {
    std::vector<RowBins> out(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        RowBins& b = out[static_cast<std::size_t>(r)];
        const double top = axis.frequencyAt(r, rows) / binHz;
        const double bottom = axis.frequencyAt(r + 1, rows) / binHz;
        const double middle = axis.frequencyOfRow(r, rows) / binHz;
        b.first = std::clamp(static_cast<int>(std::ceil(bottom)), 0, bins);
        b.end = std::clamp(static_cast<int>(std::ceil(top)), b.first, bins);
        b.below = std::clamp(static_cast<int>(std::floor(middle)), 0, bins - 2);
        b.share = std::clamp(middle - b.below, 0.0, 1.0);
    }
    return out;
}

// Each column's spectrum of the channels' mix (their mean), averaged over up to
// kSpectraPerColumn Hann windows spread over the column, as dBFS per frequency row: a full-scale
// sine reads 0 dB.
void measureSpectra(SndfileHandle& in, int columns, int rows, Analysis& a) {
    const int n = spectrumFrames(a.sampleRate);
    const int bins = n / 2 + 1;
    const auto freeReal = [](double* p) { fftw_free(p); };
    const auto freeComplex = [](fftw_complex* p) { fftw_free(p); };
    const std::unique_ptr<double, decltype(freeReal)> input(fftw_alloc_real(n), freeReal);
    const std::unique_ptr<fftw_complex, decltype(freeComplex)> output(fftw_alloc_complex(bins),
                                                                      freeComplex);
    const auto destroy = [](fftw_plan p) { fftw_destroy_plan(p); };
    const std::unique_ptr<std::remove_pointer_t<fftw_plan>, decltype(destroy)> plan(
        fftw_plan_dft_r2c_1d(n, input.get(), output.get(), FFTW_ESTIMATE), destroy);
    if (!input || !output || !plan) {
        throw std::runtime_error("out of memory for the spectra");
    }
    std::vector<double> window(static_cast<std::size_t>(n));
    double windowSum = 0.0;
    for (int i = 0; i < n; ++i) {
        window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
        windowSum += window[static_cast<std::size_t>(i)];
    }
    // A sine of amplitude A at a bin's centre gives that bin A * windowSum / 2.
    const double scale = (2.0 / windowSum) * (2.0 / windowSum);
    const std::vector<RowBins> byRow = rowBins(FrequencyAxis::forRate(a.sampleRate), rows,
                                               static_cast<double>(a.sampleRate) / n, bins);
    std::vector<float> frames(static_cast<std::size_t>(n * a.channels));
    std::vector<double> power(static_cast<std::size_t>(bins));
    a.level.assign(static_cast<std::size_t>(rows * columns), static_cast<float>(kFloorDb));
    for (int c = 0; c < columns; ++c) {
        const FrameSpan span = columnFrames(c, columns, a.frames);
        const std::int64_t length = span.end - span.first;
        const int spectra =
            static_cast<int>(std::clamp<std::int64_t>((length + n - 1) / n, 1, kSpectraPerColumn));
        std::fill(power.begin(), power.end(), 0.0);
        for (int k = 0; k < spectra; ++k) {
            const std::int64_t start = span.first + (2 * k + 1) * length / (2 * spectra) - n / 2;
            const std::int64_t from = std::max<std::int64_t>(start, 0);
            const std::int64_t to = std::min<std::int64_t>(start + n, a.frames);
            std::fill(input.get(), input.get() + n, 0.0);
            if (in.seek(from, SEEK_SET) != from ||
                in.readf(frames.data(), to - from) != to - from) {
                throw std::runtime_error("cannot read frames " + std::to_string(from) + " to " +
                                         std::to_string(to));
            }
            for (std::int64_t f = from; f < to; ++f) {
                double sum = 0.0;
                for (int ch = 0; ch < a.channels; ++ch) {
                    sum += frames[static_cast<std::size_t>((f - from) * a.channels + ch)];
                }
                const auto i = static_cast<std::size_t>(f - start);
                input.get()[i] = std::isfinite(sum) ? sum / a.channels * window[i] : 0.0;
            }
            fftw_execute(plan.get());
            for (int b = 0; b < bins; ++b) {
                const fftw_complex& x = output.get()[b];
                power[static_cast<std::size_t>(b)] += x[0] * x[0] + x[1] * x[1];
            }
        }
        for (int r = 0; r < rows; ++r) {
            const RowBins& b = byRow[static_cast<std::size_t>(r)];
            double p = power[static_cast<std::size_t>(b.below)] * (1.0 - b.share) +
                       power[static_cast<std::size_t>(b.below + 1)] * b.share;
            for (int i = b.first; i < b.end; ++i) {
                p = std::max(p, power[static_cast<std::size_t>(i)]);
            }
            const double db = 10.0 * std::log10(std::max(p * scale / spectra, 1e-300));
            a.level[static_cast<std::size_t>(r * columns + c)] =
                static_cast<float>(std::max(db, kFloorDb));
        }
    }
}

// The colour of a level on the scale: black at the floor through blue, purple, red and orange to
// pale yellow at 0 dBFS, each step brighter than the one below.
struct Rgb {
    double r, g, b;
};
Rgb levelColour(double db) {
    static constexpr Rgb kStops[] = {{0.00, 0.00, 0.00}, {0.10, 0.05, 0.35}, {0.45, 0.05, 0.50},
                                     {0.85, 0.20, 0.25}, {1.00, 0.60, 0.05}, {1.00, 1.00, 0.75}};
    constexpr int kLast = static_cast<int>(std::size(kStops)) - 1;
    const double t = std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0) * kLast;
    const int i = std::min(static_cast<int>(t), kLast - 1);
    const double u = t - i;
    const Rgb& p = kStops[i];
    const Rgb& q = kStops[i + 1];
    return {p.r + (q.r - p.r) * u, p.g + (q.g - p.g) * u, p.b + (q.b - p.b) * u};
}

// A font file as a cairo font face, loaded once and held for the process's life.
cairo_font_face_t* fontFace(const char* name) {
    static FT_Library library = nullptr;
    if (library == nullptr && FT_Init_FreeType(&library) != 0) {
        throw std::runtime_error("cannot start FreeType");
    }
    const std::string path = std::string(kFontFolder) + name;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        throw std::runtime_error("cannot read the font " + path + " (fonts-dejavu-core)");
    }
    return cairo_ft_font_face_create_for_ft_face(face, 0);
}

cairo_font_face_t* font(bool bold) {
    static cairo_font_face_t* const regular = fontFace(kRegularFont);
    static cairo_font_face_t* const heavy = fontFace(kBoldFont);
    return bold ? heavy : regular;
}

enum class Align { left, centre, right };

void text(cairo_t* cr, double x, double y, const std::string& words, double size,
          Align align = Align::left, bool bold = false) {
    cairo_set_font_face(cr, font(bold));
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, words.c_str(), &e);
    const double shift = align == Align::left     ? 0.0
                         : align == Align::centre ? e.x_advance / 2.0
                                                  : e.x_advance;
    cairo_move_to(cr, x - shift, y);
    cairo_show_text(cr, words.c_str());
}

std::string number(double value) {
    char t[32];
    std::snprintf(t, sizeof t, "%g", value);
    return t;
}

std::string hertz(double hz) {
    return hz >= 1000.0 ? number(hz / 1000.0) + "k" : number(hz);
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most about `most` parts.
double tickStep(double span, int most) {
    const double raw = span / most;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    return 10.0 * power;
}

void drawWaveforms(cairo_t* cr, const PictureLayout& l, const Analysis& a) {
    const int columns = l.columns();
    for (int ch = 0; ch < a.shown; ++ch) {
        const PixelRect& s = l.waveforms[static_cast<std::size_t>(ch)];
        cairo_set_source_rgb(cr, 0.94, 0.94, 0.95);
        cairo_rectangle(cr, s.x, s.y, s.width, s.height);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.15, 0.35, 0.60);
        for (int c = 0; c < columns; ++c) {
            const auto k = static_cast<std::size_t>(ch * columns + c);
            const double top = std::floor(sampleY(s, a.high[k]));
            const double bottom = std::max(top + 1.0, std::ceil(sampleY(s, a.low[k])));
            cairo_rectangle(cr, s.x + c, top, 1.0, std::min(bottom, double(s.bottom())) - top);
        }
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        text(cr, s.x - 8, s.y + s.height / 2.0 + 4, std::to_string(ch + 1), 11, Align::right);
    }
}

void drawSpectrogram(cairo_t* cr, const PictureLayout& l, const Analysis& a) {
    const PixelRect& r = l.spectrogram;
    cairo_surface_t* plot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.width, r.height);
    cairo_surface_flush(plot);
    unsigned char* data = cairo_image_surface_get_data(plot);
    const int stride = cairo_image_surface_get_stride(plot);
    const auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255.0)); };
    for (int y = 0; y < r.height; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < r.width; ++x) {
            const Rgb c = levelColour(a.level[static_cast<std::size_t>(y * r.width + x)]);
            row[x] = byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
        }
    }
    cairo_surface_mark_dirty(plot);
    cairo_set_source_surface(cr, plot, r.x, r.y);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    cairo_surface_destroy(plot);

    // Frequencies at 1, 2 and 5 times powers of ten, on the left.
    const FrequencyAxis axis = FrequencyAxis::forRate(a.sampleRate);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 1.0);
    for (double decade = std::pow(10.0, std::floor(std::log10(axis.low))); decade <= axis.high;
         decade *= 10.0) {
        for (const double m : {1.0, 2.0, 5.0}) {
            const double hz = m * decade;
            if (hz < axis.low || hz > axis.high) {
                continue;
            }
            const double y = r.y + std::round(axis.positionOf(hz, r.height)) + 0.5;
            cairo_move_to(cr, r.x - 5, y);
            cairo_line_to(cr, r.x, y);
            cairo_stroke(cr);
            text(cr, r.x - 8, y + 4, hertz(hz), 11, Align::right);
        }
    }
    text(cr, r.x - 8, r.y - 4, "Hz", 11, Align::right);

    // Seconds below.
    const double duration = static_cast<double>(a.frames) / a.sampleRate;
    const double step = tickStep(duration, 10);
    for (int k = 0; k * step <= duration * (1.0 + 1e-9); ++k) {
        const double x = r.x + std::round(k * step / duration * r.width) + 0.5;
        cairo_move_to(cr, x, r.bottom());
        cairo_line_to(cr, x, r.bottom() + 5);
        cairo_stroke(cr);
        text(cr, x, r.bottom() + 18, number(k * step), 11, Align::centre);
    }
    text(cr, r.right(), r.bottom() + 34, "seconds", 11, Align::right);

    // The colour scale.
    const PixelRect& g = l.legend;
    for (int y = 0; y < g.height; ++y) {
        const Rgb c = levelColour(-kFloorDb * -(y + 0.5) / g.height);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_rectangle(cr, g.x, g.y + y, g.width, 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    for (double db = 0.0; db >= kFloorDb; db -= 20.0) {
        const double y = g.y + std::round(db / kFloorDb * g.height);
        text(cr, g.right() + 6, y + 4, number(db), 11);
    }
    text(cr, g.x, g.y - 6, "dBFS", 11);
}

// The PNG's bytes, gathered by cairo's stream writer.
cairo_status_t gather(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string png(const Analysis& a, const PictureLayout& l, const std::string& title) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, l.spectrogram.x, l.title.y + 26, title, 15, Align::left, true);
    char facts[160];
    std::snprintf(
        facts, sizeof facts, "%d Hz, %d channel%s%s, %.3f s", a.sampleRate, a.channels,
        a.channels == 1 ? "" : "s",
        a.shown < a.channels ? (", the first " + std::to_string(a.shown) + " drawn").c_str() : "",
        static_cast<double>(a.frames) / a.sampleRate);
    text(cr, l.spectrogram.right(), l.title.y + 26, facts, 12, Align::right);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    drawWaveforms(cr, l, a);
    drawSpectrogram(cr, l, a);
    std::string bytes;
    const cairo_status_t status = cairo_status(cr) != CAIRO_STATUS_SUCCESS
                                      ? cairo_status(cr)
                                      : cairo_surface_write_to_png_stream(surface, gather, &bytes);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(status));
    }
    return bytes;
}

// libsndfile's sentence as a part of our line: no closing full stop, and a lower-case first
// word unless it is an abbreviation ("Format not recognised." reads "format not recognised").
std::string inLine(std::string sentence) {
    if (!sentence.empty() && sentence.back() == '.') {
        sentence.pop_back();
    }
    if (sentence.size() > 1 && std::islower(static_cast<unsigned char>(sentence[1])) != 0) {
        sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
    }
    return sentence;
}

// Draws the sound file open at `fd` (read from its start) into `picture`.
void drawDescriptor(int fd, const std::string& title, const OutputTarget& picture) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw std::runtime_error("it is not a regular file");
    }
    SndfileHandle in(fd, false, SFM_READ);
    if (in.error() != SF_ERR_NO_ERROR) {
        throw std::runtime_error(inLine(in.strError()));
    }
    if (in.frames() < 1 || in.channels() < 1 || in.samplerate() < 1) {
        throw std::runtime_error("it holds no samples");
    }
    Analysis a;
    a.channels = in.channels();
    a.sampleRate = in.samplerate();
    a.frames = in.frames();
    a.shown = std::min(a.channels, kMostDrawnChannels);
    const PictureLayout layout = pictureLayout(a.channels);
    measureWaveforms(in, layout.columns(), a);
    measureSpectra(in, layout.columns(), layout.spectrogram.height, a);
    writeWholeFile(picture, png(a, layout, title));
}

} // namespace

std::string pictureUnavailable() {
    return "";
}

void drawWritten(const SoundWriter& writer, const std::string& title, const OutputTarget& picture) {
    const int fd = writer.readBack();
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot read back the sound: ") +
                                 std::strerror(errno));
    }
    try {
        drawDescriptor(fd, title, picture);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

int pictureCommand(const PictureOptions& options, std::ostream& out, std::ostream& err) {
    const std::filesystem::path output =
        options.output.value_or(std::filesystem::path(options.sound.stem().string() + ".png"));
    const std::string sound = options.sound.string();
    if (output != "-" && sameFile(output, options.sound)) {
        err << "vok: -o " << output.string() << " would write over " << sound
            << ", the sound file drawn\n";
        return 1;
    }
    std::string error;
    const std::optional<OutputTarget> target = resolveTarget(output, error);
    if (!target) {
        err << "vok: " << (output == "-" ? "-o -: " : "") << error << '\n';
        return 1;
    }
    if (const std::string problem = pictureNameProblem(output); !problem.empty()) {
        err << "vok: -o " << output.string() << ": " << problem << '\n';
        return 1;
    }
    const int fd = ::open(options.sound.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        err << "vok: cannot read " << sound << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    try {
        drawDescriptor(fd, options.sound.filename().string(), *target);
    } catch (const std::exception& e) {
        ::close(fd);
        err << "vok: cannot draw " << sound << ": " << e.what() << "; " << target->describe()
            << " was not written\n";
        return 1;
    }
    ::close(fd);
    // Not onto the picture, when it went to standard output.
    (output == "-" ? err : out) << "drew " << target->describe() << " from " << sound << '\n';
    return 0;
}

} // namespace voktool
