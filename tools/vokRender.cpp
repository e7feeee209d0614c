// `vok render`: the whole script is checked (statements, buffers, object classes, output format)
// before a temporary output file is opened; then each block's messages are delivered, the
// chain runs one block, and the stereo mix of every object is written.
#include "tools/vokRender.h"

#include "host/include/vokhost.h"
#include "tools/vokGenerators.h"
#include "tools/vokPlugins.h"
#include "tools/vokProgressLine.h"
#include "tools/vokSchedule.h"
#include "tools/vokSoundFile.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace voktool {

namespace {

// The signal that asked the render to stop, or 0.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int signal) {
    interrupted = signal;
}

// Frames beyond this are refused: far more than any render needs, and safely inside 64 bits.
constexpr double kMaxFrames = 1e12;

// Everything the render needs once the script has passed its checks.
struct Plan {
    int sampleRate = 48000;
    int vectorSize = 64;
    double duration = 0.0;
    std::int64_t frames = 0;
    OutputFormat format;
    std::filesystem::path output;
    std::map<const BufferStatement*, BufferData> contents;
};

std::string seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", t);
    return text;
}

t_atom hostAtom(const Atom& a) {
    if (const auto* i = std::get_if<std::int64_t>(&a)) {
        return vokhost::atomLong(static_cast<t_atom_long>(*i));
    }
    if (const auto* d = std::get_if<double>(&a)) {
        return vokhost::atomFloat(*d);
    }
    return vokhost::atomSym(std::get<std::string>(a));
}

std::vector<t_atom> hostAtoms(const std::vector<Atom>& atoms) {
    std::vector<t_atom> out;
    out.reserve(atoms.size());
    for (const Atom& a : atoms) {
        out.push_back(hostAtom(a));
    }
    return out;
}

vokhost::BufferData hostBuffer(const BufferData& d) {
    vokhost::BufferData b;
    b.frames = d.frames;
    b.channels = d.channels;
    b.sampleRate = d.sampleRate;
    b.samples = d.samples;
    return b;
}

// The settings, output format and output file, from the script and the command line. What
// the script lacks goes to `errors`; what the options ask for and cannot be had, to `refusals`.
void resolveSettings(const Script& script, const RenderOptions& options, Plan& plan,
                     std::vector<ScriptError>& errors, std::vector<std::string>& refusals) {
    const RenderSettings& s = script.settings;
    const RenderSettings& o = options.settings;
    plan.sampleRate = o.sampleRate.value_or(s.sampleRate.value_or(48000));
    plan.vectorSize = o.vectorSize.value_or(s.vectorSize.value_or(64));
    const std::optional<double> duration = o.duration ? o.duration : s.duration;
    if (!duration) {
        errors.push_back(
            {script.file, 0, "no duration: add a line 'duration SECONDS' or give --duration"});
    } else if (*duration * plan.sampleRate > kMaxFrames) {
        errors.push_back({script.file, 0, "the duration is too long to render"});
    } else {
        plan.duration = *duration;
        plan.frames = std::llround(*duration * plan.sampleRate);
    }

    const std::optional<OutputFormat::Container> named =
        options.format ? containerFromName(*options.format) : std::nullopt;
    if (options.format && !named) {
        refusals.push_back("unknown format '" + *options.format + "' (wav, aiff or flac)");
    }
    const std::optional<OutputFormat::Container> fromPath =
        options.output ? containerFromPath(*options.output) : std::nullopt;
    plan.format.container = named.value_or(fromPath.value_or(OutputFormat::Container::wav));
    if (options.bits) {
        const std::optional<OutputFormat::Bits> bits = bitsFromName(*options.bits);
        if (!bits) {
            refusals.push_back("unknown sample format '" + *options.bits + "' (16, 24 or 32f)");
        }
        plan.format.bits = bits.value_or(OutputFormat::Bits::float32);
    } else if (plan.format.container == OutputFormat::Container::flac) {
        // FLAC holds integers only: its best unless asked otherwise.
        plan.format.bits = OutputFormat::Bits::pcm24;
    }
    if (const std::string problem = checkFormat(plan.format); !problem.empty()) {
        refusals.push_back(problem);
    }
    plan.output = options.output.value_or(
        std::filesystem::path(options.script.stem().string() + plan.format.extension()));
}

void prepareBuffer(const BufferStatement& b, Plan& plan, const std::filesystem::path& file,
                   std::vector<ScriptError>& errors) {
    BufferData data;
    std::string error;
    const bool made = b.source.generator.empty()
                          ? readSoundFile(b.source.file, data, error)
                          : generate(b.source.generator, b.source.frames, b.source.channels,
                                     b.source.parameters, plan.sampleRate, data, error);
    if (!made) {
        errors.push_back({file, b.line, "buffer " + b.name + ": " + error});
        return;
    }
    plan.contents.emplace(&b, std::move(data));
}

void loadClasses(const Script& script, std::vector<ScriptError>& errors) {
    for (const ObjectStatement& o : script.objects) {
        if (std::string error; !loadClass(o.className, error)) {
            errors.push_back({script.file, o.line, error});
        }
    }
}

// Timed statements that the render never reaches are not wrong, but worth a word.
void warnAfterEnd(const Script& script, const Plan& plan, const Schedule& schedule,
                  std::ostream& err) {
    const auto warn = [&](int line, double time) {
        if (schedule.frameOf(time) >= plan.frames) {
            err << ScriptError{script.file, line,
                               "warning: time " + seconds(time) +
                                   " is not before the end of the render (" +
                                   seconds(plan.duration) + "): never sent"}
                       .describe()
                << '\n';
        }
    };
    for (const MessageStatement& m : script.messages) {
        warn(m.line, m.time);
    }
    for (const RampStatement& r : script.ramps) {
        warn(r.line, r.startTime);
    }
    for (const BufferStatement& b : script.bufferChanges) {
        warn(b.line, b.time);
    }
}

// Prints console lines and outlet values with the time of what caused them, and the id of the
// object being addressed.
class Reporter {
public:
    Reporter(std::ostream& out, std::ostream& err, ProgressLine& progress)
        : out_(out), err_(err), progress_(progress) {
        vokhost::setConsoleSink([this](const vokhost::ConsoleLine& line) { print(line); });
    }
    ~Reporter() { vokhost::setConsoleSink({}); }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    void at(double time, const std::string& id) {
        time_ = time;
        id_ = id;
    }

    void addObject(const std::string& id, t_object* x) {
        for (long o = 0; o < vokhost::outletCount(x); ++o) {
            if (vokhost::outletType(x, o) == "int") {
                outlets_.push_back({id, x, o, 0});
            }
        }
    }

    // Prints what integer outlets sent since the last call.
    void outletValues() {
        for (Outlet& o : outlets_) {
            const std::vector<t_atom_long> values = vokhost::outletInts(o.object, o.index);
            for (std::size_t i = o.seen; i < values.size(); ++i) {
                progress_.clear();
                out_ << prefix(o.id) << "outlet " << o.index << ": " << values[i] << '\n';
            }
            o.seen = values.size();
        }
    }

private:
    struct Outlet {
        std::string id;
        t_object* object;
        long index;
        std::size_t seen;
    };

    std::string prefix(const std::string& id) const {
        return seconds(time_) + "  " + (id.empty() ? "" : "[" + id + "] ");
    }

    void print(const vokhost::ConsoleLine& line) {
        progress_.clear();
        std::ostream& to = line.kind == vokhost::ConsoleLine::Kind::Error ? err_ : out_;
        to << prefix(id_) << line.str() << '\n';
    }

    std::ostream& out_;
    std::ostream& err_;
    ProgressLine& progress_;
    double time_ = 0.0;
    std::string id_;
    std::vector<Outlet> outlets_;
};

// Renders a checked script. Throws std::runtime_error when the render cannot finish.
void render(const Script& script, Plan& plan, const Schedule& schedule, Reporter& reporter,
            ProgressLine& progress, std::ostream& err) {
    for (const BufferStatement& b : script.buffers) {
        if (!vokhost::setBuffer(b.name, hostBuffer(plan.contents.at(&b)))) {
            throw std::runtime_error("cannot make buffer " + b.name);
        }
    }
    // In file order, so that the mix adds them in the order the script gives.
    std::vector<std::pair<std::string, t_object*>> objects;
    std::map<std::string, t_object*> byId;
    for (const ObjectStatement& o : script.objects) {
        reporter.at(0.0, o.id);
        t_object* x = vokhost::create(o.className, hostAtoms(o.arguments));
        if (x == nullptr) {
            throw std::runtime_error(
                ScriptError{script.file, o.line, o.className + " refused to be created"}
                    .describe());
        }
        objects.emplace_back(o.id, x);
        byId.emplace(o.id, x);
        reporter.addObject(o.id, x);
    }

    SoundWriter writer(plan.output, plan.format, plan.sampleRate, 2);
    const std::int64_t blocks = (plan.frames + plan.vectorSize - 1) / plan.vectorSize;
    std::vector<double> mix(static_cast<std::size_t>(plan.vectorSize) * 2);
    for (std::int64_t block = 0; block < blocks; ++block) {
        if (interrupted) {
            throw std::runtime_error("interrupted");
        }
        for (const Delivery& d : schedule.block(block)) {
            if (d.buffer != nullptr) {
                reporter.at(d.time, "");
                if (!vokhost::setBuffer(d.buffer->name, hostBuffer(plan.contents.at(d.buffer)))) {
                    throw std::runtime_error("cannot change buffer " + d.buffer->name);
                }
                continue;
            }
            reporter.at(d.time, d.target);
            vokhost::send(byId.at(d.target), d.selector, hostAtoms(d.arguments));
            reporter.outletValues();
        }
        // What the chain posts while it runs belongs to no message.
        reporter.at(static_cast<double>(block * plan.vectorSize) / plan.sampleRate, "");
        if (!vokhost::runBlocks(1)) {
            throw std::runtime_error("the signal chain did not run");
        }
        std::fill(mix.begin(), mix.end(), 0.0);
        for (const auto& [id, x] : objects) {
            for (long channel = 0; channel < 2; ++channel) {
                const std::span<const double> signal = vokhost::signalOutput(x, channel);
                for (std::size_t i = 0; i < signal.size() && i * 2 < mix.size(); ++i) {
                    mix[i * 2 + static_cast<std::size_t>(channel)] += signal[i];
                }
            }
        }
        const std::int64_t done = block * plan.vectorSize;
        const std::int64_t frames = std::min<std::int64_t>(plan.vectorSize, plan.frames - done);
        writer.write(mix.data(), frames);
        progress.update(static_cast<double>(done + frames) / plan.sampleRate);
    }
    progress.clear();
    for (const auto& [id, x] : objects) {
        vokhost::destroy(x);
    }
    writer.commit();
    if (writer.clippedSamples() > 0) {
        err << "vok: warning: " << writer.clippedSamples()
            << " samples beyond full scale were clipped\n";
    }
}

} // namespace

int renderCommand(const RenderOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<ScriptError> errors;
    std::vector<std::string> refusals;
    const Script script = readScript(options.script, errors);
    Plan plan;
    resolveSettings(script, options, plan, errors, refusals);
    for (const BufferStatement& b : script.buffers) {
        prepareBuffer(b, plan, script.file, errors);
    }
    for (const BufferStatement& b : script.bufferChanges) {
        prepareBuffer(b, plan, script.file, errors);
    }
    // The reporter is there before the classes load, to print the banners they post.
    ProgressLine progress = ProgressLine::forStandardError(plan.duration);
    Reporter reporter(out, err, progress);
    vokhost::setSearchPath(options.searchPath);
    vokhost::setSampleRate(plan.sampleRate);
    vokhost::setVectorSize(plan.vectorSize);
    loadClasses(script, errors);
    if (!errors.empty() || !refusals.empty()) {
        sortByLine(errors);
        for (const ScriptError& e : errors) {
            err << e.describe() << '\n';
        }
        for (const std::string& r : refusals) {
            err << "vok: " << r << '\n';
        }
        err << "vok: nothing rendered\n";
        return 1;
    }
    const Schedule schedule(script, plan.sampleRate, plan.vectorSize, plan.frames);
    warnAfterEnd(script, plan, schedule, err);

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    try {
        render(script, plan, schedule, reporter, progress, err);
    } catch (const std::exception& e) {
        progress.clear();
        err << "vok: " << e.what() << "; " << plan.output.string() << " was not written\n";
        // As a shell reports a process ended by the signal.
        return interrupted ? 128 + interrupted : 1;
    }
    out << "wrote " << plan.output.string() << ": " << plan.frames << " frames, "
        << seconds(plan.duration) << " at " << plan.sampleRate << " Hz, stereo, "
        << plan.format.describe() << '\n';
    return 0;
}

std::string scriptHelp() {
    return "Render scripts: one statement a line; a word starting with # starts a comment.\n"
           "  samplerate HZ          render rate (default 48000)\n"
           "  vectorsize N           frames per block (default 64)\n"
           "  duration SECONDS       length of the render (required here or as --duration)\n"
           "  buffer NAME file PATH  a sound file, relative to the script's folder\n"
           "  buffer NAME GENERATOR FRAMES [CHANNELS] [KEY=VALUE...]   a generated buffer\n"
           "  object ID CLASS ARGS...          an object, with creation arguments as in a box\n"
           "  at TIME ID MESSAGE ARGS...       a message, before the block holding TIME\n"
           "  ramp T0 T1 ID MESSAGE V0 V1      the message with a value moving from V0 to V1,\n"
           "                                   sent at each block start, V1 at T1\n"
           "  at TIME buffer NAME ...          replaces or resizes a buffer\n"
           "Times are in seconds; equal times keep file order. Integers, decimals and words\n"
           "are typed as a Max object box types them; \"...\" keeps spaces in a word.\n\n" +
           generatorHelp();
}

} // namespace voktool
