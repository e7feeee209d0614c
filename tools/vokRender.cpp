// `vok render`: the whole script is checked (statements, buffers, object classes, every scripted
// message against its object's registered messages, the output) before a temporary output file
// is opened; then the objects are made, fed and connected, each block's messages are delivered,
// the chain runs one block, and the outlets the file takes are written.
#include "tools/vokRender.h"

#include "density/density_record.h"
#include "doc/vokDoc.h"
#include "engine/vokRandom.h"
#include "host/include/max/ext_obex.h"
#include "host/include/vokhost.h"
#include "pulsaret/pulsaret_record.h"
#include "tools/vokGenerators.h"
#include "tools/vokMessageCheck.h"
#include "tools/vokPicture.h"
#include "tools/vokPlugins.h"
#include "tools/vokPreflight.h"
#include "tools/vokProgressLine.h"
#include "tools/vokSchedule.h"
#include "tools/vokSignals.h"
#include "tools/vokSoundFile.h"
#include "tools/vokStop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

namespace voktool {

namespace {

// Frames beyond this are refused: far more than any render needs, and safely inside 64 bits.
constexpr double kMaxFrames = 1e12;

// The smallest magnitude that a 32-bit float file holds as infinite: the largest float and half
// its last place, from where the conversion rounds up.
constexpr double kFloatInfinite = 0x1p128 - 0x1p103;

// How an object's random source is seeded: through its "seed" message, through the engine of a
// record the tool knows, or not at all.
enum class SeedRoute { message, record, none };

// Everything the render needs once the script has passed its checks.
struct Plan {
    int sampleRate = 48000;
    int vectorSize = 64;
    double duration = 0.0;
    std::int64_t frames = 0;
    OutputFormat format;
    std::filesystem::path output;
    OutputTarget target;
    std::optional<OutputTarget> picture; // --picture
    std::uint32_t seed = 0;
    /// Each buffer's contents; a sound file made before the render holds its shape only, and is
    /// read straight into the host's buffer when the render starts.
    std::map<const BufferStatement*, BufferData> contents;
    std::map<std::string, ClassFacts> classes; // by class name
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

// Takes the samples over: a buffer's samples are held by the tool until the host has them.
vokhost::BufferData hostBuffer(BufferData&& d) {
    vokhost::BufferData b;
    b.frames = d.frames;
    b.channels = d.channels;
    b.sampleRate = d.sampleRate;
    b.samples = std::move(d.samples);
    return b;
}

// The duration from the command line or the script, checked against the rate. Empty when it
// gives a render (or the script's duration statement was refused already), else why not.
std::string resolveDuration(const Script& script, const RenderOptions& options, Plan& plan) {
    const std::string given = options.duration ? "--duration " + *options.duration : "duration";
    const std::optional<double> duration =
        options.duration ? parseNumber(*options.duration) : script.settings.duration;
    if (!duration && !options.duration) {
        // A duration statement that was refused has its error at its line already.
        return script.durationLine != 0
                   ? ""
                   : "no duration: add a line 'duration SECONDS' or give --duration";
    }
    if (!duration || !(*duration > 0.0)) {
        return given + ": a number of seconds above 0";
    }
    const double frames = *duration * plan.sampleRate;
    if (frames > kMaxFrames) {
        return given + ": at most " + std::to_string(static_cast<std::int64_t>(kMaxFrames)) +
               " frames, " + std::to_string(kMaxFrames / plan.sampleRate) + " s at " +
               std::to_string(plan.sampleRate) + " Hz";
    }
    plan.duration = *duration;
    plan.frames = std::llround(frames);
    if (plan.frames < 1) {
        char shortest[32];
        std::snprintf(shortest, sizeof shortest, "%.3g", 0.5 / plan.sampleRate);
        return given + ": no frame at " + std::to_string(plan.sampleRate) +
               " Hz (the shortest render is " + shortest + " s)";
    }
    return "";
}

// The settings, output format and output target, from the script and the command line. What
// the script lacks goes to `errors`; what the options ask for and cannot be had, to `refusals`.
void resolveSettings(const Script& script, const RenderOptions& options, Plan& plan,
                     std::vector<ScriptError>& errors, std::vector<std::string>& refusals) {
    const RenderSettings& s = script.settings;
    const RenderSettings& o = options.settings;
    plan.sampleRate = o.sampleRate.value_or(s.sampleRate.value_or(48000));
    plan.vectorSize = o.vectorSize.value_or(s.vectorSize.value_or(64));
    if (const std::string problem = resolveDuration(script, options, plan); !problem.empty()) {
        if (options.duration) {
            refusals.push_back(problem);
        } else {
            errors.push_back({script.file, script.durationLine, problem});
        }
    }

    const std::optional<OutputFormat::Container> named =
        options.format ? containerFromName(*options.format) : std::nullopt;
    if (options.format && !named) {
        refusals.push_back("unknown format '" + *options.format + "' (" + formatNames() + ")");
    }
    std::optional<OutputFormat::Container> fromPath;
    if (options.output && *options.output != "-" && !options.output->extension().empty()) {
        fromPath = containerFromPath(*options.output);
        if (!fromPath && !options.format) {
            refusals.push_back("unknown output extension '" + options.output->extension().string() +
                               "' (" + formatNames() + "): name the file so or give --format");
        }
    }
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
    } else if (const std::string limit = fitFormat(plan.format, plan.frames, 2); !limit.empty()) {
        refusals.push_back(limit);
    }
    plan.output = options.output.value_or(
        std::filesystem::path(options.script.stem().string() + plan.format.extension()));
    std::string error;
    if (const std::optional<OutputTarget> target = resolveTarget(plan.output, error)) {
        plan.target = *target;
    } else {
        refusals.push_back((plan.output == "-" ? "-o -: " : "") + error);
    }
    if (!options.picture) {
        return;
    }
    if (const std::string unavailable = pictureUnavailable(); !unavailable.empty()) {
        refusals.push_back("--picture: " + unavailable);
    } else if (*options.picture == "-" && plan.output == "-") {
        refusals.push_back("--picture - and -o -: the picture and the sound cannot both go to "
                           "standard output");
    } else if (const std::string problem = pictureNameProblem(*options.picture); !problem.empty()) {
        refusals.push_back("--picture " + shownWord(options.picture->string()) + ": " + problem);
    } else if (const std::optional<OutputTarget> picture = resolveTarget(*options.picture, error)) {
        plan.picture = *picture;
    } else {
        refusals.push_back((*options.picture == "-" ? "--picture -: " : "") + error);
    }
}

// Refuses an output that is a file the render reads (the script, buffer and signal files), and a
// picture that is the sound file: a render never writes over its inputs, nor one output over
// the other.
void refuseInputsAsOutputs(const Script& script, const RenderOptions& options, const Plan& plan,
                           std::vector<std::string>& refusals) {
    std::vector<std::pair<std::filesystem::path, std::string>> inputs = {
        {script.file, "the script"}};
    const auto at = [&](int line) { return script.file.string() + ":" + std::to_string(line); };
    for (const auto* list : {&script.buffers, &script.bufferChanges}) {
        for (const BufferStatement& b : *list) {
            if (b.source.generator.empty()) {
                inputs.emplace_back(b.source.file, "the buffer file of " + at(b.line));
            }
        }
    }
    for (const SignalStatement& s : script.signals) {
        if (s.kind == "file") {
            inputs.emplace_back(s.file, "the signal file of " + at(s.line));
        }
    }
    const auto refuse = [&](const std::string& named, const std::filesystem::path& output) {
        for (const auto& [input, what] : inputs) {
            if (sameFile(output, input)) {
                refusals.push_back(named + " would write over " + shownWord(input.string()) + ", " +
                                   what);
                return;
            }
        }
    };
    const std::string output = shownWord(plan.output.string());
    if (plan.output != "-") {
        refuse(options.output ? "-o " + output
                              : "the output " + output + " (named after the script; give -o)",
               plan.output);
    }
    if (options.picture && *options.picture != "-") {
        if (plan.output != "-") {
            inputs.emplace_back(plan.output, "the sound file rendered");
        }
        refuse("--picture " + shownWord(options.picture->string()), *options.picture);
    }
}

// Reads or makes a buffer's contents. A sound file made before the render is only checked here
// (`probe`): the host reads it when the render starts, so that its samples are held once.
void prepareBuffer(const BufferStatement& b, bool probe, Plan& plan,
                   const std::filesystem::path& file, std::vector<ScriptError>& errors) {
    BufferData data;
    std::string error;
    bool made = false;
    if (!b.source.generator.empty()) {
        try {
            made = generate(b.source.generator, b.source.frames, b.source.channels,
                            b.source.parameters, plan.sampleRate, data, error);
        } catch (const std::bad_alloc&) {
            std::int64_t held = 0;
            for (const auto& [statement, contents] : plan.contents) {
                held += contents.frames * contents.channels;
            }
            error = "out of memory for " + std::to_string(b.source.frames) + " frames of " +
                    std::to_string(b.source.channels) + " channel" +
                    (b.source.channels == 1 ? "" : "s") + " (" +
                    describeSamples(b.source.frames * b.source.channels) +
                    "), with the buffers before it holding " + describeSamples(held);
        }
    } else {
        made = probe ? probeSoundFile(b.source.file, data, error)
                     : readSoundFile(b.source.file, data, error);
    }
    if (!made) {
        errors.push_back({file, b.line, "buffer " + shownWord(b.name) + ": " + error});
        return;
    }
    plan.contents.emplace(&b, std::move(data));
}

// The messages a loaded class takes: its methods and its attributes' setters and getters.
std::vector<MethodSignature> registeredTable(const std::string& className) {
    std::vector<MethodSignature> table;
    for (const vokhost::MethodInfo& m : vokhost::methods(className)) {
        table.push_back({m.name, m.types, false});
    }
    for (const vokhost::AttributeInfo& a : vokhost::attributes(className)) {
        table.push_back(
            {a.name, {A_GIMME}, (a.flags & (ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER)) != 0});
        if ((a.flags & (ATTR_GET_OPAQUE | ATTR_GET_OPAQUE_USER)) == 0) {
            table.push_back({"get" + a.name, {}, false});
        }
    }
    return table;
}

void loadClasses(const Script& script, Plan& plan, std::vector<ScriptError>& errors) {
    for (const ObjectStatement& o : script.objects) {
        if (plan.classes.count(o.className) != 0) {
            continue;
        }
        if (std::string error; !loadClass(o.className, error)) {
            errors.push_back({script.file, o.line, error});
            continue;
        }
        ClassFacts& facts = plan.classes[o.className];
        facts.methods = registeredTable(o.className);
        for (const vokhost::AttributeInfo& a : vokhost::attributes(o.className)) {
            facts.attributes.push_back(a.name);
        }
        const std::filesystem::path module = vokhost::findModule(o.className);
        vokDoc doc;
        if (std::string error;
            vokReadDoc(vokDocFile(module.parent_path(), o.className), doc, error)) {
            facts.doc = std::move(doc);
        }
    }
}

SeedRoute seedRoute(const std::string& className, const std::vector<MethodSignature>& methods) {
    if (checkMessage(methods, className, "seed", {std::int64_t{1}}).empty()) {
        return SeedRoute::message;
    }
    if (className == "vok.pulsaret~" || className == "vok.density~") {
        return SeedRoute::record;
    }
    return SeedRoute::none;
}

// Every scripted message against its object's registered messages and argument types, every
// object's creation attributes against its class and their documented ranges, and every buffer
// name the objects are given against the buffers the script makes. Mistakes go to `errors`,
// unknown buffer names to `warnings` (to `errors` with --strict).
void checkMessages(const Script& script, const Plan& plan, const RenderOptions& options,
                   std::vector<ScriptError>& errors, std::vector<ScriptError>& warnings) {
    std::map<std::string, const ObjectStatement*> objects;
    for (const ObjectStatement& o : script.objects) {
        objects.emplace(o.id, &o);
    }
    std::set<std::string> buffers;
    for (const BufferStatement& b : script.buffers) {
        buffers.insert(b.name);
    }
    for (const BufferStatement& b : script.bufferChanges) {
        buffers.insert(b.name);
    }
    const auto knownBuffers = [&](int line, const std::string& id,
                                  const std::vector<BufferName>& names) {
        for (const BufferName& name : names) {
            if (buffers.count(name.name) != 0) {
                continue;
            }
            const std::string text =
                "the script makes no buffer '" + shownWord(name.name) + "': " + shownWord(id) +
                " stays silent while it reads it" +
                (name.near.empty() ? "" : " (did you mean " + name.near + "?)");
            if (options.strict) {
                errors.push_back({script.file, line, text + " (--strict)"});
            } else {
                warnings.push_back({script.file, line, "warning: " + text});
            }
        }
    };
    // What the checks know of an object's class, when the class loaded.
    const auto classOf = [&](const std::string& id) -> const ClassFacts* {
        const auto o = objects.find(id);
        if (o == objects.end()) {
            return nullptr;
        }
        const auto c = plan.classes.find(o->second->className);
        return c == plan.classes.end() ? nullptr : &c->second;
    };
    for (const ObjectStatement& o : script.objects) {
        const ClassFacts* facts = classOf(o.id);
        if (facts == nullptr) {
            continue;
        }
        for (const std::string& problem : attributeProblems(o, *facts)) {
            errors.push_back({script.file, o.line, problem});
        }
        knownBuffers(o.line, o.id, creationBufferNames(o, *facts));
        if (options.seed && seedRoute(o.className, facts->methods) == SeedRoute::none) {
            warnings.push_back({script.file, o.line,
                                "warning: " + o.className + " has no seed: --seed does not reach " +
                                    shownWord(o.id)});
        }
    }
    for (const MessageStatement& m : script.messages) {
        if (const ClassFacts* facts = classOf(m.target)) {
            const std::string& className = objects.at(m.target)->className;
            if (std::string problem =
                    checkMessage(facts->methods, className, m.selector, m.arguments);
                !problem.empty()) {
                errors.push_back({script.file, m.line, problem});
            } else {
                knownBuffers(m.line, m.target, messageBufferNames(m, *facts));
            }
        }
    }
    for (const RampStatement& r : script.ramps) {
        if (const ClassFacts* facts = classOf(r.target)) {
            const std::string& className = objects.at(r.target)->className;
            if (std::string problem = checkMessage(facts->methods, className, r.selector, {r.from});
                !problem.empty()) {
                errors.push_back({script.file, r.line, "ramp: " + problem});
            }
        }
    }
}

// Timed statements that the render never reaches are not wrong, but worth a word.
void warnAfterEnd(const Script& script, const Plan& plan, const Schedule& schedule,
                  std::vector<ScriptError>& warnings) {
    const auto warn = [&](int line, double time) {
        if (schedule.frameOf(time) >= plan.frames) {
            warnings.push_back({script.file, line,
                                "warning: time " + seconds(time) +
                                    " is not before the end of the render (" +
                                    seconds(plan.duration) + "): never sent"});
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

// Errors and warnings together, in script order: the first kShownFindings, then how many more,
// so that a file that is no script (a sound, random bytes) gives a page, not megabytes.
void printFindings(std::vector<ScriptError> findings, std::ostream& err) {
    constexpr std::size_t kShownFindings = 50;
    sortByLine(findings);
    for (std::size_t i = 0; i < std::min(findings.size(), kShownFindings); ++i) {
        err << findings[i].describe() << '\n';
    }
    if (findings.size() > kShownFindings) {
        const std::size_t more = findings.size() - kShownFindings;
        err << "vok: " << more
            << (more == 1 ? " more error or warning\n" : " more errors and warnings\n");
    }
}

// A class's documentation beside its module; empty for a class without one.
vokDoc classDoc(const std::string& className) {
    vokDoc doc;
    std::string error;
    const std::filesystem::path module = vokhost::findModule(className);
    if (module.empty() || !vokReadDoc(vokDocFile(module.parent_path(), className), doc, error)) {
        return {};
    }
    return doc;
}

// Prints console lines and outlet values with the time of what caused them, and the id of the
// object being addressed. What an object refuses in answer to a script line is gathered by line
// and printed once, with a count, when the render is over.
class Reporter {
public:
    Reporter(std::ostream& out, std::ostream& err, ProgressLine& progress)
        : out_(out), err_(err), progress_(progress) {
        vokhost::setConsoleSink([this](const vokhost::ConsoleLine& line) { take(line); });
    }
    ~Reporter() { vokhost::setConsoleSink({}); }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Prints what was held back while the script was checked (the classes' banners): the
    // console errors only, when the render does not go on.
    void release(bool posts) {
        for (const vokhost::ConsoleLine& line : held_) {
            if (posts || line.kind == vokhost::ConsoleLine::Kind::Error) {
                print(line);
            }
        }
        held_.clear();
        holding_ = false;
    }

    // What follows answers script line `line` (0 for none) at `time`, sent to object `id`.
    void at(double time, const std::string& id, int line = 0) {
        time_ = time;
        id_ = id;
        line_ = line;
    }

    // While muted, console lines are dropped: those of objects made only to be looked at.
    void mute(bool on) { muted_ = on; }

    // The logical time of the render's first block, which the printed times count from.
    void setOrigin(double ms) { originMs_ = ms; }

    void addObject(const std::string& id, t_object* x) {
        const vokDoc doc = classDoc(vokhost::className(x));
        for (long o = 0; o < vokhost::outletCount(x); ++o) {
            const std::string type = vokhost::outletType(x, o);
            if (type != "signal" && type != "multichannelsignal") {
                const auto i = static_cast<std::size_t>(o);
                outlets_.push_back(
                    {shownWord(id), x, o, i < doc.outlets.size() && doc.outlets[i].timed});
            }
        }
    }

    // Takes what the message outlets sent since the last call from the host, so that each
    // message is read once: an integer alone, with the time of the message that caused it;
    // anything else as "selector values", with the logical time it was sent at (a clock's, for
    // what a clock task sends; the time a timed outlet's message gives, for a grain's events).
    // Outlets count from 1, as scripts count them. The lines wait for the end of their block
    // (endBlock).
    void outletValues() {
        for (const Outlet& o : outlets_) {
            const vokhost::OutletTake sent = vokhost::takeOutletMessages(o.object, o.index);
            const std::string outlet =
                "[" + o.id + "] outlet " + std::to_string(o.index + 1) + ": ";
            if (sent.dropped > 0) {
                progress_.clear();
                err_ << "vok: " << outlet
                     << counted(static_cast<std::int64_t>(sent.dropped), "message")
                     << " not printed (more than the host holds between blocks)\n";
            }
            for (const vokhost::OutletMessage& m : sent.messages) {
                if (m.selector == "int" && m.atoms.size() == 1) {
                    pending_.push_back(
                        {time_, pending_.size(),
                         prefix("") + outlet + std::to_string(m.atoms[0].a_w.w_long)});
                } else {
                    const bool timed =
                        o.timed && !m.atoms.empty() &&
                        (m.atoms[0].a_type == A_FLOAT || m.atoms[0].a_type == A_LONG);
                    const double t = timed ? atom_getfloat(&m.atoms[0]) / 1000.0
                                           : (m.timeMs - originMs_) / 1000.0;
                    pending_.push_back({t, pending_.size(), seconds(t) + "  " + outlet + m.str()});
                }
            }
        }
    }

    // Prints the lines of a block's messages and run in time order (equal times as they came),
    // leaving out those at or after `end`, the end of the file, in seconds.
    void endBlock(double end) {
        std::sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
            return a.time < b.time || (a.time == b.time && a.order < b.order);
        });
        for (const Pending& p : pending_) {
            if (p.time < end) {
                progress_.clear();
                out_ << p.text << '\n';
            }
        }
        pending_.clear();
    }

    // Refusals of script lines, each line's refusals once with their count, in script order.
    // Returns the lines.
    std::set<int> printRefusals(const std::filesystem::path& file) {
        std::set<int> lines;
        for (const Refusal& r : refusals_) {
            const std::string when = r.count == 1 ? "at " + seconds(r.first)
                                                  : std::to_string(r.count) + " times, " +
                                                        seconds(r.first) + " to " + seconds(r.last);
            err_ << ScriptError{file, r.line,
                                "[" + shownWord(r.id) + "] " + r.text + " (" + when + ")"}
                        .describe()
                 << '\n';
            lines.insert(r.line);
        }
        return lines;
    }

private:
    struct Outlet {
        std::string id; // as printed
        t_object* object;
        long index;
        bool timed; // its messages start with their time in ms
    };
    struct Pending {
        double time;       // seconds
        std::size_t order; // as it came, among lines of one time
        std::string text;
    };
    struct Refusal {
        int line;
        std::string id;
        std::string text;
        std::int64_t count;
        double first;
        double last;
        bool operator<(const Refusal& o) const { return line < o.line; }
    };

    std::string prefix(const std::string& id) const {
        return seconds(time_) + "  " + (id.empty() ? "" : "[" + shownWord(id) + "] ");
    }

    void take(const vokhost::ConsoleLine& line) {
        if (muted_) {
            return;
        }
        if (holding_) {
            held_.push_back(line);
        } else if (line_ > 0 && line.kind == vokhost::ConsoleLine::Kind::Error) {
            refuse(line.str());
        } else {
            print(line);
        }
    }

    void refuse(const std::string& text) {
        // A line refused again later (a ramp, at every block) is counted, its first text
        // standing for the values that follow; the refusals of one sending (an object's
        // several attributes) are each kept.
        for (Refusal& r : refusals_) {
            if (r.line == line_ && (r.text == text || r.last != time_)) {
                ++r.count;
                r.last = time_;
                return;
            }
        }
        // Kept in script order.
        const Refusal r{line_, id_, text, 1, time_, time_};
        refusals_.insert(std::upper_bound(refusals_.begin(), refusals_.end(), r), r);
    }

    // Errors at once; posts in time order with the outlet lines, while a block is under way.
    void print(const vokhost::ConsoleLine& line) {
        if (line.kind != vokhost::ConsoleLine::Kind::Error && !holding_) {
            pending_.push_back({time_, pending_.size(), prefix(id_) + line.str()});
            return;
        }
        progress_.clear();
        std::ostream& to = line.kind == vokhost::ConsoleLine::Kind::Error ? err_ : out_;
        to << prefix(id_) << line.str() << '\n';
    }

    std::ostream& out_;
    std::ostream& err_;
    ProgressLine& progress_;
    bool holding_ = true;
    bool muted_ = false;
    std::vector<vokhost::ConsoleLine> held_;
    double time_ = 0.0;
    std::string id_;
    int line_ = 0;
    std::vector<Outlet> outlets_;
    std::vector<Pending> pending_; // the current block's lines for standard output
    double originMs_ = 0.0;
    std::vector<Refusal> refusals_;
};

// The seed of the object at place `index` (0 for the first in the script) of a render with
// `seed`: the splitmix64 finaliser over both, so nearby seeds and places give unrelated
// streams. Odd, as the random source's state must be, and positive, as a "seed" message may
// require.
std::int32_t objectSeed(std::uint32_t seed, std::size_t index) {
    return vokDrawState(
        vokMix64((std::uint64_t{seed} << 32 | static_cast<std::uint32_t>(index)) + kVokGolden) &
        0x7FFFFFFFu);
}

// Seeds an object before its first block: by its "seed" message where it has one. The random
// source of vok.pulsaret~ and vok.density~ is seeded only from the clock, and their messages
// are not the tool's to extend, so the tool sets their engine's seed in their records; the host
// holds no seed of its own to route it through.
void seed(t_object* x, SeedRoute route, const std::string& className, std::int32_t value) {
    if (route == SeedRoute::message) {
        vokhost::send(x, "seed", {vokhost::atomLong(value)});
    } else if (route == SeedRoute::record && className == "vok.pulsaret~") {
        reinterpret_cast<t_pulsaret*>(x)->engine->setSeed(value);
    } else if (route == SeedRoute::record) {
        reinterpret_cast<t_density*>(x)->engine->setSeed(value);
    }
}

} // namespace

void seedAsRender(t_object* x, const std::string& className, std::uint32_t renderSeed,
                  std::size_t index) {
    seed(x, seedRoute(className, registeredTable(className)), className,
         objectSeed(renderSeed, index));
}

namespace {

// The level of a written render.
struct Written {
    double peak = 0.0;                 // the largest magnitude of the mix, before clipping
    std::int64_t clipped = 0;          // samples clipped to full scale
    int channels = 2;                  // channels of the file
    std::int64_t nonFinite = 0;        // samples of the mix that are NaN or infinite
    std::int64_t firstNonFinite = -1;  // the frame of the first of them
    std::int64_t overflowed = 0;       // finite samples that a 32-bit float file holds as infinite
    std::int64_t firstOverflowed = -1; // the frame of the first of them
    std::string pictureError;          // why --picture was not drawn; empty when drawn or not asked
};

// One channel of a signal outlet that goes into a channel of the output file.
struct Tap {
    t_object* x;
    long signalOutlet;
    long channel;
    std::size_t to; // channel of the file
};

// The signal outlet that outlet `outlet` (from 0, among all) is, counted among signal outlets,
// or -1 when it is no signal outlet.
long signalOutletOf(const t_object* x, long outlet) {
    long index = -1;
    for (long o = 0; o <= outlet && o < vokhost::outletCount(x); ++o) {
        const std::string type = vokhost::outletType(x, o);
        if (type == "signal" || type == "multichannelsignal") {
            ++index;
            if (o == outlet) {
                return index;
            }
        }
    }
    return -1;
}

// Which of a class's signal outlets its documentation marks as control signals (triggers,
// phases), in signal-outlet order; none for a class without documentation beside its module.
std::vector<bool> controlOutlets(const std::string& className) {
    const vokDoc doc = classDoc(className);
    std::vector<bool> control;
    for (const vokDocPort& p : doc.outlets) {
        if (p.type == "signal" || p.type == "multichannelsignal") {
            control.push_back(p.control);
        }
    }
    return control;
}

// What goes into the file: the script's `output` outlets one after the other; by default the
// mix of every object's signal outlets, channel k of the file adding up each object's k-th
// channel in file order. Sets `channels`.
std::vector<Tap> outputTaps(const Script& script, const std::map<std::string, t_object*>& byId,
                            const std::vector<std::pair<std::string, t_object*>>& objects,
                            int& channels) {
    std::vector<Tap> taps;
    std::size_t next = 0;
    for (const OutputStatement& o : script.outputs) {
        t_object* x = byId.at(o.id);
        const long signal = signalOutletOf(x, o.outlet - 1);
        if (signal < 0) {
            throw std::runtime_error(ScriptError{script.file, o.line,
                                                 "output: outlet " + std::to_string(o.outlet) +
                                                     " of " + shownWord(o.id) +
                                                     " is not a signal outlet"}
                                         .describe());
        }
        for (long c = 0; c < vokhost::outputChannels(x, signal); ++c) {
            taps.push_back({x, signal, c, next++});
        }
    }
    if (script.outputs.empty()) {
        for (const auto& [id, x] : objects) {
            const std::vector<bool> control = controlOutlets(vokhost::className(x));
            std::size_t k = 0;
            for (long signal = 0; vokhost::outputChannels(x, signal) > 0; ++signal) {
                if (static_cast<std::size_t>(signal) < control.size() &&
                    control[static_cast<std::size_t>(signal)]) {
                    continue;
                }
                for (long c = 0; c < vokhost::outputChannels(x, signal); ++c) {
                    taps.push_back({x, signal, c, k++});
                }
            }
            next = std::max(next, k);
        }
        // Stereo when nothing sounds, as before any object had outlets of its own.
        next = next == 0 ? 2 : next;
    }
    channels = static_cast<int>(next);
    return taps;
}

// An object's inlets or outlets as a user counts them: "inlets 1 to 3", "inlet 1", "no outlets".
std::string portRange(long count, const char* kind) {
    return count == 0   ? std::string("no ") + kind + "s"
           : count == 1 ? std::string(kind) + " 1"
                        : std::string(kind) + "s 1 to " + std::to_string(count);
}

// The statements that depend on the objects' inlets and outlets, checked before the render on
// objects made for the purpose and freed again (their counts may follow their creation
// arguments): the inlet and outlet numbers of signal, connect and output, cords that would close
// a loop, the signal files, and the file's channels against the output format. Objects whose
// class did not load are left out; one whose creation words were refused is made with them all,
// as --keep-going makes it, so that its statements are checked in the same run.
void checkPatch(const Script& script, const Plan& plan, std::vector<ScriptError>& errors,
                std::vector<std::string>& refusals) {
    std::vector<std::pair<std::string, t_object*>> objects;
    std::map<std::string, t_object*> byId;
    for (const ObjectStatement& o : script.objects) {
        if (plan.classes.count(o.className) != 0) {
            if (t_object* x = vokhost::create(o.className, hostAtoms(o.arguments))) {
                objects.emplace_back(o.id, x);
                byId.emplace(o.id, x);
            }
        }
    }
    // Compiled, so that signal inlets and multichannel outlets tell what they are.
    vokhost::compile();
    const auto fail = [&](int line, const std::string& text) {
        errors.push_back({script.file, line, text});
        return false;
    };
    const auto className = [](t_object* x) { return shownWord(vokhost::className(x)); };
    const auto inlet = [&](int line, const char* statement, const std::string& id, long n) {
        t_object* x = byId.at(id);
        const long count = vokhost::inletCount(x);
        if (n > count) {
            return fail(line, std::string(statement) + ": " + shownWord(id) +
                                  " has no signal inlet " + std::to_string(n) + " (" +
                                  className(x) + " has " + portRange(count, "inlet") + ")");
        }
        if (vokhost::inputChannels(x, n - 1) == 0) {
            return fail(line, std::string(statement) + ": inlet " + std::to_string(n) + " of " +
                                  shownWord(id) + " takes no signal");
        }
        return true;
    };
    const auto signalOutlet = [&](int line, const char* statement, const std::string& id, long n) {
        t_object* x = byId.at(id);
        const long count = vokhost::outletCount(x);
        if (n > count) {
            return fail(line, std::string(statement) + ": " + shownWord(id) + " has no outlet " +
                                  std::to_string(n) + " (" + className(x) + " has " +
                                  portRange(count, "outlet") + ")");
        }
        if (signalOutletOf(x, n - 1) < 0) {
            const std::string type = vokhost::outletType(x, n - 1);
            return fail(line, std::string(statement) + ": outlet " + std::to_string(n) + " of " +
                                  shownWord(id) + " is not a signal outlet (it sends " +
                                  (type.empty() ? "messages" : type) + ")");
        }
        return true;
    };
    for (const SignalStatement& s : script.signals) {
        if (const std::string problem = checkSignalFile(s); !problem.empty()) {
            fail(s.line, "signal: " + problem);
        }
        if (byId.count(s.target) != 0) {
            inlet(s.line, "signal", s.target, s.inlet);
        }
    }
    // The cords so far, from each object to those it feeds; a cord into an object that already
    // feeds its source, or into itself, would close a loop.
    std::map<std::string, std::vector<std::string>> feeds;
    const auto path = [&](const std::string& from, const std::string& to) {
        std::map<std::string, std::string> cameFrom{{from, ""}};
        std::vector<std::string> queue{from};
        for (std::size_t i = 0; i < queue.size(); ++i) {
            for (const std::string& next : feeds[queue[i]]) {
                if (cameFrom.emplace(next, queue[i]).second) {
                    queue.push_back(next);
                }
            }
        }
        std::vector<std::string> way;
        if (cameFrom.count(to) != 0) {
            for (std::string at = to; !at.empty(); at = cameFrom.at(at)) {
                way.insert(way.begin(), at);
            }
        }
        return way;
    };
    for (const ConnectStatement& c : script.connections) {
        if (byId.count(c.from) == 0 || byId.count(c.to) == 0 ||
            !signalOutlet(c.line, "connect", c.from, c.outlet) ||
            !inlet(c.line, "connect", c.to, c.inlet)) {
            continue;
        }
        const std::vector<std::string> back =
            c.from == c.to ? std::vector<std::string>{c.to} : path(c.to, c.from);
        if (back.empty()) {
            feeds[c.from].push_back(c.to);
            continue;
        }
        std::string loop;
        for (const std::string& id : back) {
            loop += shownWord(id) + " -> ";
        }
        fail(c.line, "connect: a loop: " + loop + shownWord(c.to) +
                         " (an object cannot feed what feeds it)");
    }
    bool outputsKnown = true;
    for (const OutputStatement& o : script.outputs) {
        outputsKnown =
            byId.count(o.id) != 0 && signalOutlet(o.line, "output", o.id, o.outlet) && outputsKnown;
    }
    if (outputsKnown) {
        int channels = 2;
        outputTaps(script, byId, objects, channels);
        // Stereo's size was checked with the settings.
        OutputFormat format = plan.format;
        if (std::string limit = checkChannels(format, channels); !limit.empty()) {
            refusals.push_back(std::move(limit));
        } else if (std::string size = fitFormat(format, plan.frames, channels);
                   channels > 2 && !size.empty()) {
            refusals.push_back(std::move(size));
        }
    }
    for (const auto& [id, x] : objects) {
        vokhost::destroy(x);
    }
}

// The script's sources and cords, made between the objects; a script line that names an inlet
// or outlet the object lacks stops the render.
std::vector<std::pair<t_object*, std::unique_ptr<SignalSource>>>
patch(const Script& script, const Plan& plan, const std::map<std::string, t_object*>& byId) {
    const auto refuse = [&](int line, const std::string& text) {
        return std::runtime_error(ScriptError{script.file, line, text}.describe());
    };
    std::vector<std::pair<t_object*, std::unique_ptr<SignalSource>>> feeds;
    for (const SignalStatement& s : script.signals) {
        std::string error;
        std::unique_ptr<SignalSource> source = makeSignalSource(s, plan.sampleRate, error);
        if (!source) {
            throw refuse(s.line, "signal: " + error);
        }
        t_object* feed = vokhost::createFeed(1);
        feeds.emplace_back(feed, std::move(source));
        if (!vokhost::connect(feed, 0, byId.at(s.target), s.inlet - 1)) {
            throw refuse(s.line, "signal: " + shownWord(s.target) + " has no signal inlet " +
                                     std::to_string(s.inlet));
        }
    }
    for (const ConnectStatement& c : script.connections) {
        if (!vokhost::connect(byId.at(c.from), c.outlet - 1, byId.at(c.to), c.inlet - 1)) {
            throw refuse(c.line, "connect: no cord from outlet " + std::to_string(c.outlet) +
                                     " of " + shownWord(c.from) + " to inlet " +
                                     std::to_string(c.inlet) + " of " + shownWord(c.to));
        }
    }
    return feeds;
}

// Renders a checked script. Throws std::runtime_error when the render cannot finish.
Written render(const Script& script, Plan& plan, const Schedule& schedule, Reporter& reporter,
               ProgressLine& progress) {
    for (const BufferStatement& b : script.buffers) {
        const bool made =
            b.source.generator.empty()
                ? vokhost::readBuffer(b.name, b.source.file.string())
                : vokhost::setBuffer(b.name, hostBuffer(std::move(plan.contents.at(&b))));
        if (!made) {
            throw std::runtime_error("cannot make buffer " + shownWord(b.name));
        }
    }
    // In file order, so that the mix adds them in the order the script gives.
    std::vector<std::pair<std::string, t_object*>> objects;
    std::map<std::string, t_object*> byId;
    for (const ObjectStatement& o : script.objects) {
        reporter.at(0.0, o.id, o.line);
        t_object* x = vokhost::create(o.className, hostAtoms(o.arguments));
        if (x == nullptr) {
            throw std::runtime_error(
                ScriptError{script.file, o.line, o.className + " refused to be created"}
                    .describe());
        }
        seed(x, seedRoute(o.className, plan.classes.at(o.className).methods), o.className,
             objectSeed(plan.seed, objects.size()));
        objects.emplace_back(o.id, x);
        byId.emplace(o.id, x);
        reporter.addObject(o.id, x);
    }

    auto feeds = patch(script, plan, byId);
    if (stopSignal() != 0) {
        throw std::runtime_error(stopReason());
    }
    vokhost::compile();
    reporter.setOrigin(vokhost::logicalTime());
    int channels = 2;
    const std::vector<Tap> taps = outputTaps(script, byId, objects, channels);
    if (const std::string limit = checkChannels(plan.format, channels); !limit.empty()) {
        throw std::runtime_error(limit);
    }
    if (const std::string limit = fitFormat(plan.format, plan.frames, channels); !limit.empty()) {
        throw std::runtime_error(limit);
    }
    SoundWriter writer(plan.target, plan.format, plan.sampleRate, channels);
    const std::int64_t blocks = (plan.frames + plan.vectorSize - 1) / plan.vectorSize;
    const double fileEnd = static_cast<double>(plan.frames) / plan.sampleRate;
    const auto width = static_cast<std::size_t>(channels);
    std::vector<double> mix(static_cast<std::size_t>(plan.vectorSize) * width);
    Written written;
    const bool floats = plan.format.bits == OutputFormat::Bits::float32;
    for (std::int64_t block = 0; block < blocks; ++block) {
        if (stopSignal() != 0) {
            throw std::runtime_error(stopReason());
        }
        for (const Delivery& d : schedule.block(block)) {
            if (d.buffer != nullptr) {
                reporter.at(d.time, "", d.line);
                if (!vokhost::setBuffer(d.buffer->name,
                                        hostBuffer(std::move(plan.contents.at(d.buffer))))) {
                    throw std::runtime_error("cannot change buffer " + shownWord(d.buffer->name));
                }
                continue;
            }
            reporter.at(d.time, d.target, d.line);
            vokhost::send(byId.at(d.target), d.selector, hostAtoms(d.arguments));
            reporter.outletValues();
        }
        for (auto& [feed, source] : feeds) {
            const std::span<double> v = vokhost::feedVector(feed, 0);
            source->fill(v.data(), static_cast<long>(v.size()), block * plan.vectorSize);
        }
        // What the chain posts while it runs belongs to no message.
        reporter.at(static_cast<double>(block * plan.vectorSize) / plan.sampleRate, "");
        if (!vokhost::runBlocks(1)) {
            throw std::runtime_error("the signal chain did not run");
        }
        reporter.outletValues();
        reporter.endBlock(fileEnd);
        std::fill(mix.begin(), mix.end(), 0.0);
        for (const Tap& t : taps) {
            const std::span<const double> signal =
                vokhost::signalOutput(t.x, t.signalOutlet, t.channel);
            for (std::size_t i = 0; i < signal.size() && i * width < mix.size(); ++i) {
                mix[i * width + t.to] += signal[i];
            }
        }
        const std::int64_t done = block * plan.vectorSize;
        const std::int64_t frames = std::min<std::int64_t>(plan.vectorSize, plan.frames - done);
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * width; ++i) {
            if (!std::isfinite(mix[i])) {
                if (written.nonFinite == 0) {
                    written.firstNonFinite = done + static_cast<std::int64_t>(i / width);
                }
                ++written.nonFinite;
            } else if (floats && std::abs(mix[i]) >= kFloatInfinite) {
                if (written.overflowed == 0) {
                    written.firstOverflowed = done + static_cast<std::int64_t>(i / width);
                }
                ++written.overflowed;
            }
        }
        writer.write(mix.data(), frames);
        progress.update(static_cast<double>(done + frames) / plan.sampleRate);
    }
    progress.clear();
    for (auto& [feed, source] : feeds) {
        vokhost::destroy(feed);
    }
    for (const auto& [id, x] : objects) {
        vokhost::destroy(x);
    }
    reporter.endBlock(fileEnd); // what the objects post as they are freed
    writer.commit();
    written.peak = writer.peak();
    written.clipped = writer.clippedSamples();
    written.channels = channels;
    if (plan.picture) {
        try {
            drawWritten(writer, plan.target.describe() + "   seed " + std::to_string(plan.seed),
                        *plan.picture);
        } catch (const std::exception& e) {
            written.pictureError = e.what();
        }
    }
    return written;
}

// What the closing lines say of the sound beyond its format.
void warnOfLevel(const Written& written, int sampleRate, std::ostream& err) {
    if (written.nonFinite > 0) {
        err << "vok: warning: " << counted(written.nonFinite, "sample") << " of the mix "
            << (written.nonFinite == 1 ? "is" : "are")
            << " not finite (NaN or infinite), the first at "
            << seconds(static_cast<double>(written.firstNonFinite) / sampleRate) << '\n';
    }
    if (written.overflowed > 0) {
        err << "vok: warning: " << counted(written.overflowed, "sample") << " of the mix "
            << (written.overflowed == 1 ? "is" : "are")
            << " beyond the largest 32-bit float (3.4e38), infinite in the file, the first at "
            << seconds(static_cast<double>(written.firstOverflowed) / sampleRate) << '\n';
    }
    if (written.clipped > 0) {
        err << "vok: warning: " << counted(written.clipped, "sample") << " beyond full scale "
            << (written.clipped == 1 ? "was" : "were") << " clipped\n";
    } else if (written.peak > 1.0) {
        err << "vok: warning: the peak is " << dbfs(written.peak)
            << ", beyond full scale: a player or converter may clip it (lower the levels, or "
               "give --bits 16 or 24 to clip here)\n";
    }
}

} // namespace

int renderCommand(const RenderOptions& options, std::ostream& stdOut, std::ostream& err) {
    // The sound or the picture may take standard output: then everything else goes to standard
    // error.
    std::ostream& out =
        (options.output && *options.output == "-") || (options.picture && *options.picture == "-")
            ? err
            : stdOut;
    std::vector<ScriptError> errors;
    std::vector<ScriptError> warnings;
    std::vector<std::string> refusals;
    // From here on a stop signal ends the command through its clean-up, not the process at once.
    const StopSignals stopSignals;
    const Script script = readScript(options.script, errors);
    Plan plan;
    plan.seed = options.seed.value_or(std::random_device{}());
    resolveSettings(script, options, plan, errors, refusals);
    refuseInputsAsOutputs(script, options, plan, refusals);
    for (const BufferStatement& b : script.buffers) {
        prepareBuffer(b, true, plan, script.file, errors);
    }
    for (const BufferStatement& b : script.bufferChanges) {
        prepareBuffer(b, false, plan, script.file, errors);
    }
    // The reporter is there before the classes load, to hold the banners they post.
    ProgressLine progress = ProgressLine::forStandardError(plan.duration);
    Reporter reporter(out, err, progress);
    vokhost::setSearchPath(options.searchPath);
    vokhost::setSampleRate(plan.sampleRate);
    vokhost::setVectorSize(plan.vectorSize);
    loadClasses(script, plan, errors);
    const std::size_t scriptErrors = errors.size();
    checkMessages(script, plan, options, errors, warnings);
    const std::size_t messageErrors = errors.size() - scriptErrors;
    std::set<int> refused; // script lines whose messages were refused, before or during the render
    for (std::size_t e = scriptErrors; e < errors.size(); ++e) {
        refused.insert(errors[e].line);
    }
    reporter.mute(true);
    checkPatch(script, plan, errors, refusals);
    reporter.mute(false);
    const bool patched = errors.size() == scriptErrors + messageErrors;
    if (stopSignal() != 0) {
        err << "vok: " << stopReason() << "; nothing rendered\n";
        return 128 + stopSignal();
    }
    const bool goOn = refusals.empty() && scriptErrors == 0 && patched &&
                      (messageErrors == 0 || options.keepGoing);
    if (!goOn) {
        errors.insert(errors.end(), warnings.begin(), warnings.end());
        printFindings(std::move(errors), err);
        for (const std::string& r : refusals) {
            err << "vok: " << r << '\n';
        }
        reporter.release(false);
        err << "vok: nothing rendered"
            << (refusals.empty() && scriptErrors == 0 && patched ? " (--keep-going renders anyway)"
                                                                 : "")
            << '\n';
        return kNotWritten;
    }
    const Schedule schedule(script, plan.sampleRate, plan.vectorSize, plan.frames);
    warnAfterEnd(script, plan, schedule, warnings);
    errors.insert(errors.end(), warnings.begin(), warnings.end());
    printFindings(std::move(errors), err);
    reporter.release(true);

    Written written;
    try {
        written = render(script, plan, schedule, reporter, progress);
    } catch (const std::exception& e) {
        reporter.endBlock(static_cast<double>(plan.frames) / plan.sampleRate);
        progress.clear();
        reporter.printRefusals(script.file);
        err << "vok: " << e.what() << "; " << plan.target.describe() << " was not written\n";
        // As a shell reports a process ended by the signal.
        return stopSignal() != 0 ? 128 + stopSignal() : kNotWritten;
    }
    // A message refused before the render is refused again when sent: counted once, by line.
    refused.merge(reporter.printRefusals(script.file));
    warnOfLevel(written, plan.sampleRate, err);
    out << "wrote " << plan.target.describe() << ": " << counted(plan.frames, "frame") << ", "
        << seconds(plan.duration) << " at " << plan.sampleRate << " Hz, "
        << (written.channels == 2 ? std::string("stereo") : counted(written.channels, "channel"))
        << ", " << plan.format.describe() << "; peak " << dbfs(written.peak) << '\n';
    out << "seed " << plan.seed << " (--seed " << plan.seed << " renders this take again)\n";
    if (plan.picture && !written.pictureError.empty()) {
        err << "vok: cannot draw the picture: " << written.pictureError << "; "
            << plan.picture->describe() << " was not written\n";
        return kNotWritten;
    }
    if (plan.picture) {
        out << "drew " << plan.picture->describe() << "\n";
    }
    if (options.strict && !refused.empty()) {
        err << "vok: messages of " << refused.size() << " script line"
            << (refused.size() == 1 ? " were" : "s were") << " refused (--strict)\n";
    }
    const bool finite = written.nonFinite == 0 && written.overflowed == 0;
    if (options.strict && !finite) {
        err << "vok: the sound is not all finite (--strict)\n";
    }
    if (options.strict && (!refused.empty() || !finite)) {
        return kStrictRefused;
    }
    return kWritten;
}

std::string scriptHelp() {
    return std::string(
               "Render scripts: one statement a line; a word starting with # starts a "
               "comment.\n"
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
               "  signal ID INLET SOURCE ...       feeds a signal inlet (from 1) with a source\n"
               "  connect A OUTLET B INLET         a cord from A's signal outlet to B's signal "
               "inlet\n"
               "  output ID OUTLET                 the outlet's channels go to the next channels "
               "of\n"
               "                                   the file (default: the mix of every object's\n"
               "                                   signal outlets)\n"
               "Times are in seconds; equal times keep file order. Integers, decimals and words\n"
               "are typed as a Max object box types them; \"...\" keeps spaces in a word.\n"
               "Every message is checked against its object's messages and argument types, every\n"
               "creation attribute against its documented range, and every inlet, outlet, cord\n"
               "and signal file, before the render; what an object refuses while rendering is\n"
               "listed once per line.\n\n") +
           "Signal sources:\n" + signalHelp() + "\n" + generatorHelp();
}

} // namespace voktool
