// The patcher player. Control boxes are modelled here and pass messages depth first, to the
// destinations of an outlet from right to left as Max orders them; timed ones (metro, delay,
// line) go through one queue of events delivered before the block that holds their time, as
// `vok render` delivers a script's messages. Signal boxes are host objects whose perform
// routines run in the host's chain with ours, so the chain orders them all.
#include "doc/vokPlayer.h"

#include "binding/vok_method.h"
#include "doc/vokDoc.h"
#include "host/include/max/ext_obex.h"
#include "host/include/vokhost.h"
#include "tools/vokRender.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <stdexcept>

namespace vokplayer {

namespace {

using nlohmann::json;

// A message between boxes: a selector ("bang", "int", "float", "list" or a word) and atoms.
struct Msg {
    // The leading word is held here and not among the atoms, so "set 5" has selector set and one
    // atom 5, while a lone 5 has selector int and the same one atom.
    std::string selector;
    std::vector<t_atom> atoms;
};

bool isNumber(const t_atom& a) {
    return a.a_type == A_LONG || a.a_type == A_FLOAT;
}

// The type tag decides which member of the atom's union is read; a symbol counts as 0 instead of
// having its pointer read as a number.
double numberOf(const t_atom& a) {
    return a.a_type == A_LONG    ? static_cast<double>(a.a_w.w_long)
           : a.a_type == A_FLOAT ? a.a_w.w_float
                                 : 0.0;
}

// Atoms as a message: a leading number makes an int, float or list, as Max reads a message box.
Msg msgOf(std::vector<t_atom> atoms) {
    if (atoms.empty()) {
        return {"bang", {}};
    }
    // The first atom's type picks the selector and the atoms stay whole: "0.5 100" becomes list
    // with two atoms, "3" becomes int, "3." becomes float. With a leading word, the word is taken
    // out of the atoms instead.
    if (isNumber(atoms[0])) {
        return {atoms.size() > 1 ? "list" : atoms[0].a_type == A_LONG ? "int" : "float", atoms};
    }
    std::string selector = atoms[0].a_w.w_sym->s_name;
    atoms.erase(atoms.begin());
    return {selector, atoms};
}

// The atoms of a message as a message box would show them, the selector first unless implied.
std::vector<t_atom> wordsOf(const Msg& m) {
    std::vector<t_atom> out;
    // msgOf puts int, float and list back from the atoms alone, so they are left out here. A bang
    // is not implied and comes out as the word bang.
    if (m.selector != "int" && m.selector != "float" && m.selector != "list") {
        out.push_back(vokhost::atomSym(m.selector));
    }
    out.insert(out.end(), m.atoms.begin(), m.atoms.end());
    return out;
}

// Callers that keep a setting pass its present value as the fallback, so a bang or a word in that
// inlet leaves the setting as it was.
double firstNumber(const Msg& m, double otherwise = 0.0) {
    return !m.atoms.empty() && isNumber(m.atoms[0]) ? numberOf(m.atoms[0]) : otherwise;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// A missing argument and one that std::stod rejects both give the fallback, so a malformed
// argument never stops the load. std::stod reads a leading number and ignores what follows it.
double argNumber(const std::vector<std::string>& args, std::size_t i, double otherwise) {
    if (i >= args.size()) {
        return otherwise;
    }
    try {
        return std::stod(args[i]);
    } catch (const std::exception&) {
        return otherwise;
    }
}

// Sorts by a key, equal keys in the order they had.
template <class T, class Key> void orderBy(std::vector<T>& v, Key key) {
    std::vector<std::pair<std::size_t, T>> tagged;
    for (std::size_t i = 0; i < v.size(); ++i) {
        tagged.emplace_back(i, v[i]);
    }
    // std::sort may reorder equal elements, so the index each one started with breaks ties. Boxes
    // at the same x thus keep their order in the file, and a render repeats.
    std::sort(tagged.begin(), tagged.end(), [&](const auto& a, const auto& b) {
        const auto ka = key(a.second);
        const auto kb = key(b.second);
        return ka < kb || (!(kb < ka) && a.first < b.first);
    });
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = tagged[i].second;
    }
}

// --- Signal models: host objects with one C record and a C++ model behind it ---

class SignalModel {
public:
    virtual ~SignalModel() = default;
    virtual void message(int /*inlet*/, const Msg& /*m*/) {}
    /// Before the chain is built: `connected[i]` tells whether inlet i has a cord.
    virtual void prepare(const std::vector<bool>& connected, double sampleRate) {
        connected_ = connected;
        sampleRate_ = sampleRate;
    }
    // Called once per signal vector of n frames. ins and outs hold one buffer per channel, and
    // numouts counts signal outlets without the control ones, so a control outlet must come after
    // the signal ones in `outlets` for the indices to agree.
    virtual void perform(double** ins, long numins, double** outs, long numouts, long n) = 0;
    // An inlet outside the range counts as unconnected, and so does every inlet until prepare has
    // run.
    bool connected(std::size_t inlet) const {
        return inlet < connected_.size() && connected_[inlet];
    }

    // The constructor of a model must set these three: makeModelObject reads them once, when the
    // host object is made, and a later change would not reach the host.
    int inlets = 1;
    std::vector<std::string> outlets; // "signal" each, or "" for a control outlet
    bool multichannelInlets = false;

protected:
    std::vector<bool> connected_;
    double sampleRate_ = 48000.0;
};

// The host hands this record around as a t_object pointer and the code casts it back, so the
// host's header must stay the first member. The model is borrowed: Player::models_ owns it, and it
// has to outlive the host object.
struct ModelRecord {
    t_pxobject ob;
    SignalModel* model;
};

void modelPerform(t_object* x, t_object*, double** ins, long numins, double** outs, long numouts,
                  long n, long, void*) {
    reinterpret_cast<ModelRecord*>(x)->model->perform(ins, numins, outs, numouts, n);
}

void modelDsp64(ModelRecord* x, t_object* dsp64, short* count, double sampleRate, long, long) {
    std::vector<bool> connected;
    // The count array has one entry per inlet, nonzero where a signal cord arrives. Models depend
    // on this to choose between the cord's samples and their stored float, so it is read anew each
    // time the chain is built.
    for (long i = 0; i < x->model->inlets; ++i) {
        connected.push_back(count[i] > 0);
    }
    x->model->prepare(connected, sampleRate);
    dsp_add64(dsp64, &x->ob.z_ob, modelPerform, 0, nullptr);
}

// Models are made by the player itself, never from a box's text.
void* modelNew(t_symbol*, long, t_atom*) {
    return nullptr;
}

t_class* modelClass() {
    // The static local runs the registration once per process, so several players in turn share
    // one class and do not register it again.
    static t_class* c = [] {
        t_class* cls = class_new("vok-player model", VOK_METHOD(modelNew), VOK_METHOD(z_dsp_free),
                                 sizeof(ModelRecord), nullptr, A_GIMME, 0);
        class_addmethod(cls, VOK_METHOD(modelDsp64), "dsp64", A_CANT, 0);
        class_dspinit(cls);
        class_register(CLASS_NOBOX, cls);
        return cls;
    }();
    return c;
}

t_object* makeModelObject(SignalModel* model) {
    // The record must get its model before the chain is built, since modelDsp64 and modelPerform
    // both use the pointer without a check.
    auto* x = static_cast<ModelRecord*>(object_alloc(modelClass()));
    x->model = model;
    z_dsp_setup(&x->ob, model->inlets);
    if (model->multichannelInlets) {
        x->ob.z_misc |= Z_MC_INLETS;
    }
    // Outlets are made right to left.
    for (auto it = model->outlets.rbegin(); it != model->outlets.rend(); ++it) {
        outlet_new(x, it->empty() ? nullptr : it->c_str());
    }
    return &x->ob.z_ob;
}

// A float inlet that a cord may turn into a signal inlet: *~, +~, cycle~'s phase, ...
struct Input {
    double value = 0.0;
    // With a cord the float is ignored but kept, as message may still change it; it is heard again
    // once the chain is built without the cord.
    double at(double** ins, std::size_t inlet, long i, bool connected) const {
        return connected ? ins[inlet][i] : value;
    }
};

// sig~ VALUE: the value, or the signal of its cord.
class Sig : public SignalModel {
public:
    explicit Sig(double v) {
        in_.value = v;
        outlets = {"signal"};
    }
    // The inlet number is ignored because sig~ has one inlet, and a message without a leading
    // number keeps the present value.
    void message(int, const Msg& m) override { in_.value = firstNumber(m, in_.value); }
    void perform(double** ins, long, double** outs, long, long n) override {
        for (long i = 0; i < n; ++i) {
            outs[0][i] = in_.at(ins, 0, i, connected(0));
        }
    }

private:
    Input in_;
};

// line~: a number jumps; "TARGET TIME ..." pairs ramp one after another, sample by sample from
// the block the message arrives in; "stop" holds.
class LineSig : public SignalModel {
public:
    explicit LineSig(double v) : value_(v) {
        inlets = 2;
        outlets = {"signal", ""};
    }
    void message(int inlet, const Msg& m) override {
        if (inlet == 1) {
            // The time is only stored. The next single number in the left inlet uses it up, so it
            // shapes one ramp and no later one.
            nextTime_ = firstNumber(m);
            return;
        }
        if (m.selector == "stop") {
            segments_.clear();
            return;
        }
        std::vector<double> v;
        for (const t_atom& a : m.atoms) {
            v.push_back(numberOf(a));
        }
        // A new message drops what remains of the running ramp. value_ still holds the last sample
        // put out, so the next ramp starts from there without a jump.
        segments_.clear();
        if (v.size() == 1) {
            // After 100 in the right inlet, a 1. on the left makes one segment of 100 ms to 1. The
            // stored time is then zeroed, so a following 0. jumps at once.
            if (nextTime_ > 0.0) {
                segments_.push_back({v[0], nextTime_});
            } else {
                value_ = v[0];
            }
            nextTime_ = 0.0;
        }
        // Atoms are taken two at a time and an unpaired last one is ignored: "1 10 0 50" gives a
        // ramp to 1 in 10 ms and then one to 0 in 50 ms. A single atom was dealt with above and
        // makes no pair.
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
            segments_.push_back({v[i], v[i + 1]});
        }
        started_ = false;
    }
    void perform(double**, long, double** outs, long, long n) override {
        for (long i = 0; i < n; ++i) {
            // Segments that round to no frames are applied on the spot as jumps, so the loop may
            // use up several before it finds one that takes time. The ramp's start is taken from
            // value_ only now, when the segment before it is finished.
            while (!segments_.empty() && !started_) {
                const Segment& s = segments_.front();
                frames_ = std::llround(s.ms * sampleRate_ / 1000.0);
                if (frames_ <= 0) {
                    value_ = s.target;
                    segments_.erase(segments_.begin());
                    continue;
                }
                from_ = value_;
                done_ = 0;
                started_ = true;
            }
            if (started_) {
                const Segment& s = segments_.front();
                value_ = from_ + (s.target - from_) * static_cast<double>(done_) /
                                     static_cast<double>(frames_);
                // With 10 ms at 48000 Hz frames_ is 480. Frames 0 to 479 put out the start value
                // and the points after it; on the next frame done_ goes from 480 to 481, the
                // segment is removed and that frame is worked out again, giving the exact target
                // or the first point of the next segment.
                if (++done_ > frames_) {
                    value_ = s.target;
                    segments_.erase(segments_.begin());
                    started_ = false;
                    --i; // this frame starts the next segment, or holds the target
                    continue;
                }
            }
            outs[0][i] = value_;
        }
    }

private:
    struct Segment {
        double target;
        double ms;
    };
    std::vector<Segment> segments_;
    double value_;
    double from_ = 0.0;
    double nextTime_ = 0.0;
    std::int64_t frames_ = 0;
    std::int64_t done_ = 0;
    bool started_ = false;
};

// The phase of an oscillator: advances by frequency / rate each sample, kept in [0, 1).
struct Phase {
    double p = 0.0;
    double next(double hz, double rate) {
        // The phase is returned before it advances, so an oscillator starts on its set phase. At
        // 12000 Hz and a rate of 48000 the values are 0, 0.25, 0.5, 0.75 and then 0 again.
        const double now = p;
        p += hz / rate;
        // Subtracting the floor wraps in both directions: 1.25 becomes 0.25, and with a negative
        // frequency -0.25 becomes 0.75.
        p -= std::floor(p);
        return now;
    }
};

// An oscillator's frequency (left inlet, a float or a signal) and phase; a float in the right
// inlet sets the phase.
class Oscillator : public SignalModel {
public:
    explicit Oscillator(double hz) {
        freq_.value = hz;
        inlets = 2;
        outlets = {"signal"};
    }
    void message(int inlet, const Msg& m) override {
        if (inlet == 0) {
            freq_.value = firstNumber(m, freq_.value);
        } else {
            // The fraction alone is kept, so 1.25 and 0.25 set the same phase. A message without a
            // leading number counts as 0 and resets the phase.
            phase_.p = firstNumber(m) - std::floor(firstNumber(m));
        }
    }

protected:
    // The phase at sample i of this vector, advancing it by one sample.
    double nextPhase(double** ins, long i) {
        // Each call moves the phase on by one sample, so perform must call this exactly once per
        // frame; a second call would double the pitch.
        return phase_.next(freq_.at(ins, 0, i, connected(0)), sampleRate_);
    }

private:
    Input freq_;
    Phase phase_;
};

// cycle~ FREQ: a cosine of the phase plus the right inlet's offset.
class Cycle : public Oscillator {
public:
    using Oscillator::Oscillator;
    void perform(double** ins, long, double** outs, long, long n) override {
        for (long i = 0; i < n; ++i) {
            // The offset is added to the phase that is read and not to the one that is stored, so
            // a modulating signal does not accumulate. Without a cord the right inlet works
            // through message, which sets the stored phase.
            const double offset = connected(1) ? ins[1][i] : 0.0;
            const double p = nextPhase(ins, i);
            outs[0][i] = std::cos(2.0 * std::numbers::pi * (p + offset));
        }
    }
};

// phasor~ FREQ: a ramp from 0 to 1.
class Phasor : public Oscillator {
public:
    using Oscillator::Oscillator;
    void perform(double** ins, long, double** outs, long, long n) override {
        for (long i = 0; i < n; ++i) {
            outs[0][i] = nextPhase(ins, i);
        }
    }
};

// triangle~ PEAK: a phase from 0 to 1 read as a triangle from -1 up to 1 at PEAK and down again.
class Triangle : public SignalModel {
public:
    // A peak held within 0 to 1 keeps both slopes of the triangle inside one period; message
    // applies the same limits.
    explicit Triangle(double peak) : peak_(std::clamp(peak, 0.0, 1.0)) {
        inlets = 2;
        outlets = {"signal"};
    }
    void message(int inlet, const Msg& m) override {
        if (inlet == 1) {
            peak_ = std::clamp(firstNumber(m, peak_), 0.0, 1.0);
        }
    }
    void perform(double** ins, long, double** outs, long, long n) override {
        for (long i = 0; i < n; ++i) {
            // Input outside 0 to 1 is wrapped by its fraction. With the peak at 0.5, phases 0,
            // 0.25, 0.5 and 0.75 read as -1, 0, 1 and 0. With the peak at 0 the rising branch is
            // not taken, so it cannot divide by zero.
            const double p = connected(0) ? ins[0][i] - std::floor(ins[0][i]) : 0.0;
            outs[0][i] =
                p < peak_ ? -1.0 + 2.0 * p / peak_ : 1.0 - 2.0 * (p - peak_) / (1.0 - peak_);
        }
    }

private:
    double peak_;
};

// noise~: uniform white noise in -1..1 (a fixed generator, so that renders repeat).
class Noise : public SignalModel {
public:
    Noise() { outlets = {"signal"}; }
    void perform(double**, long, double** outs, long, long n) override {
        for (long i = 0; i < n; ++i) {
            // A linear congruential generator that relies on unsigned 32-bit wraparound. The state
            // spans 0 to 4294967295, which the next line maps to -1 up to just under 1: a state of
            // 2147483648 gives 0. Each noise~ starts from the same state, so two of them put out
            // the same samples.
            state_ = state_ * 1664525u + 1013904223u;
            outs[0][i] = static_cast<double>(state_) / 2147483648.0 - 1.0;
        }
    }

private:
    std::uint32_t state_ = 1;
};

// *~ and +~ ARG: the left signal with the right one, or with the float there.
class Arith : public SignalModel {
public:
    Arith(bool times, double v) : times_(times) {
        right_.value = v;
        inlets = 2;
        outlets = {"signal"};
    }
    void message(int inlet, const Msg& m) override {
        if (inlet == 1) {
            // The float is stored even while a cord is connected, but perform reads the cord then.
            // Without an argument the float is 0, so *~ is silent until a number or a cord
            // arrives.
            right_.value = firstNumber(m, right_.value);
        }
    }
    void perform(double** ins, long, double** outs, long, long n) override {
        for (long i = 0; i < n; ++i) {
            const double a = ins[0][i];
            const double b = right_.at(ins, 1, i, connected(1));
            outs[0][i] = times_ ? a * b : a + b;
        }
    }

private:
    bool times_;
    Input right_;
};

// gate~ N INITIAL: the right inlet's signal out of the outlet the left inlet chooses; 0 closes.
class Gate : public SignalModel {
public:
    Gate(int outs, int initial) : open_(initial) {
        inlets = 2;
        outlets.assign(static_cast<std::size_t>(std::max(outs, 1)), "signal");
    }
    void message(int inlet, const Msg& m) override {
        if (inlet == 0 && !m.atoms.empty()) {
            // Choices beyond the last outlet are held to it: with three outlets, 5 opens the third
            // and -1 closes the gate.
            open_ =
                std::clamp(static_cast<int>(firstNumber(m)), 0, static_cast<int>(outlets.size()));
        }
    }
    void perform(double** ins, long, double** outs, long numouts, long n) override {
        for (long o = 0; o < numouts; ++o) {
            for (long i = 0; i < n; ++i) {
                // Outlets count from 0 in the loop but from 1 in open_, so 0 matches none of them.
                // Closed outlets are written with zeros, since an output buffer left alone could
                // hold old samples.
                outs[o][i] = o + 1 == open_ ? ins[1][i] : 0.0;
            }
        }
    }

private:
    int open_;
};

// mc.unpack~ N: channel k of the multichannel cord out of outlet k.
class McUnpack : public SignalModel {
public:
    explicit McUnpack(int outs) {
        multichannelInlets = true;
        outlets.assign(static_cast<std::size_t>(std::max(outs, 1)), "signal");
    }
    void perform(double** ins, long numins, double** outs, long numouts, long n) override {
        for (long o = 0; o < numouts; ++o) {
            for (long i = 0; i < n; ++i) {
                // Here numins is the number of channels the cord carries, which may be smaller
                // than the number of outlets; the outlets beyond it get silence.
                outs[o][i] = o < numins ? ins[o][i] : 0.0;
            }
        }
    }
};

// dac~, ezdac~ and mc.dac~: what arrives is added into the player's mix, channel by channel
// (numbered from 1 as the arguments number them).
class Dac : public SignalModel {
public:
    Dac(std::vector<int> channels, bool multichannel, std::vector<double>& mix, int& width)
        : channels_(std::move(channels)), mix_(mix), width_(width) {
        multichannelInlets = multichannel;
        // The plain forms have one inlet per channel argument, so inlet k belongs to channels_[k].
        // The multichannel form has a single inlet whose channels arrive as separate entries of
        // ins.
        inlets = multichannel ? 1 : static_cast<int>(channels_.size());
    }
    void perform(double** ins, long numins, double**, long, long n) override {
        // The width is read through the reference at each block, because run works it out only
        // after every Dac has been made.
        const auto width = static_cast<std::size_t>(width_);
        for (long k = 0; k < numins; ++k) {
            // Inputs beyond the listed channels take their own position: input 2, counted from 0,
            // goes to channel 3 when there is no argument for it.
            const int channel = k < static_cast<long>(channels_.size())
                                    ? channels_[static_cast<std::size_t>(k)]
                                    : static_cast<int>(k) + 1;
            // A channel outside the mix is skipped before it is measured, so it counts neither for
            // the peak nor for the first sound.
            if (channel < 1 || channel > width_) {
                continue;
            }
            // The mix is interleaved, frame by frame: with a width of 2, channel 2 of frame 3 is
            // at index 3 * 2 + 1 = 7. The second condition keeps a vector longer than the mix from
            // writing past its end.
            for (long i = 0; i < n && static_cast<std::size_t>(i) * width < mix_.size(); ++i) {
                const double v = ins[k][i];
                mix_[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(channel - 1)] +=
                    v;
                // The peak is taken from each input before it is summed, so it can differ from the
                // peak of the finished mix when several signals meet in one channel.
                peak = std::max(peak, std::fabs(v));
                firstSound = firstSound < 0 && v != 0.0 ? frames + i : firstSound;
            }
        }
        // Advanced after all channels are done, so frames is the start of the block while frames +
        // i is worked out above, the same for every channel.
        frames += n;
    }
    const std::vector<int>& channels() const { return channels_; }

    double peak = 0.0;            ///< of what arrived, over the render
    std::int64_t firstSound = -1; ///< the first frame where something arrived, or -1
    std::int64_t frames = 0;

private:
    std::vector<int> channels_;
    std::vector<double>& mix_;
    int& width_;
};

// adc~: a known test signal on every input, a 440 Hz sine at a quarter of full scale.
class Adc : public SignalModel {
public:
    explicit Adc(int outs) {
        inlets = 1;
        outlets.assign(static_cast<std::size_t>(std::max(outs, 1)), "signal");
    }
    void perform(double**, long, double** outs, long numouts, long n) override {
        for (long i = 0; i < n; ++i) {
            // One phase step per frame is shared by all the outlets, so they carry identical
            // samples however many there are.
            const double v =
                0.25 * std::sin(2.0 * std::numbers::pi * phase_.next(440.0, sampleRate_));
            for (long o = 0; o < numouts; ++o) {
                outs[o][i] = v;
            }
        }
    }

private:
    Phase phase_;
};

// sfplay~ N: "open FILE" loads a sound file from the media folder; 1 plays it from its start at
// the host's rate, frame by frame, 0 stops; silence after its end.
class SfPlay : public SignalModel {
public:
    SfPlay(int channels, std::filesystem::path media) : media_(std::move(media)) {
        inlets = 2;
        outlets.assign(static_cast<std::size_t>(std::max(channels, 1)), "signal");
        outlets.push_back("");
    }
    void message(int, const Msg& m) override {
        if (m.selector == "open" && !m.atoms.empty() && m.atoms[0].a_type == A_SYM) {
            // The serial number is shared by every SfPlay, which keeps the names of these
            // short-lived host buffers apart.
            const std::string name = "vok-player sfplay~ " + std::to_string(serial_++);
            const std::string path = (media_ / m.atoms[0].a_w.w_sym->s_name).string();
            if (!vokhost::readBuffer(name, path)) {
                throw std::runtime_error("sfplay~: cannot open " + path);
            }
            // The contents are taken over before the buffer is deleted under the name they were
            // found by. Opening a file also stops playback, so a 1 has to follow it before
            // anything sounds.
            data_ = *vokhost::bufferData(name);
            vokhost::deleteBuffer(name);
            playing_ = false;
        } else if (m.selector == "int" || m.selector == "float") {
            // Any nonzero number starts from frame 0, also while the file is playing, and 0
            // rewinds as well as stops.
            playing_ = firstNumber(m) != 0.0;
            frame_ = 0;
        } else if (m.selector == "stop") {
            playing_ = false;
        }
    }
    void perform(double**, long, double** outs, long numouts, long n) override {
        // numouts counts the signal outlets alone.
        const long channels = numouts;
        for (long i = 0; i < n; ++i) {
            // Tested for each frame, so a file may end in the middle of a block and the rest is
            // silence. Samples are interleaved: channel 1 of frame 10 in a stereo file is at 10 *
            // 2 + 1 = 21. Outlets beyond the file's channels are silent.
            const bool sounds = playing_ && frame_ < data_.frames;
            for (long c = 0; c < channels; ++c) {
                outs[c][i] =
                    sounds && c < data_.channels
                        ? data_.samples[static_cast<std::size_t>(frame_ * data_.channels + c)]
                        : 0.0;
            }
            frame_ += sounds ? 1 : 0;
        }
    }

private:
    std::filesystem::path media_;
    vokhost::BufferData data_;
    std::int64_t frame_ = 0;
    bool playing_ = false;
    static inline int serial_ = 0;
};

// --- The patcher ---

struct Level;

// A box is filled in two stages: build reads the descriptive fields from the patcher, then make
// sets its behaviour. The raw pointers between boxes, levels and lines stay valid because levels
// and boxes are each held by unique_ptr, so a growing vector does not move them.
struct Box {
    std::string id;
    std::string cls; // maxclass, or the first word of an object box's text
    std::vector<std::string> args;
    std::string text;
    std::string varname;
    double x = 0.0;
    Level* level = nullptr;
    Level* sub = nullptr; // of a p box
    t_object* host = nullptr;
    SignalModel* model = nullptr;
    vokhost::SavedAttributes saved; // one of ours: its box's "saved_object_attributes"
    std::function<void(int, const Msg&)> receive; // a control box's own behaviour
    std::function<void()> click;
    std::function<void()> load;
};

// Used for two things: in a Level, a cord as drawn, whose ends may be subpatcher boxes; in
// signalCords_, a connection already followed through subpatchers, whose ends are both host
// objects.
struct Line {
    Box* from;
    int outlet;
    Box* to;
    int inlet;
};

// Once build has finished, the position of a box in inlets or outlets is the inlet or outlet
// number on the owner box, which reach relies on.
struct Level {
    std::string path; // tab names from the top, joined by "/"
    std::vector<std::unique_ptr<Box>> boxes;
    std::vector<Line> lines;
    Box* owner = nullptr; // the p box that holds it
    std::vector<Box*> inlets;
    std::vector<Box*> outlets;
};

// These load without error but make gives them no behaviour, so deliver drops what is sent to
// them.
const std::set<std::string> kInert = {"comment", "attrui", "panel", "fpic", "live.comment"};

class Player {
public:
    explicit Player(const Settings& s) : s_(s) {}

    // This body runs before the members are destroyed, so the host objects go while models_ still
    // holds the models their records point to. It also cleans up when run throws.
    ~Player() {
        for (t_object* x : objects_) {
            vokhost::destroy(x);
        }
    }

    Render run(const json& patcher) {
        vokhost::clearConsole();
        vokhost::setSampleRate(s_.sampleRate);
        vokhost::setVectorSize(s_.vectorSize);
        build(patcher, "", nullptr);
        // All boxes are made before any signal is connected, because a cord can lead to a box that
        // comes later in order_.
        for (Box* b : order_) {
            make(*b);
        }
        for (Box* b : order_) {
            if (b->host != nullptr) {
                connectSignals(*b);
            }
        }
        if (dacs_.empty()) {
            throw std::runtime_error("no dac~, ezdac~ or mc.dac~ to render");
        }
        // The mix is as wide as the highest channel number listed by a dac: one with 1 2 and
        // another with 4 give 4 channels, and the third stays silent.
        width_ = 1;
        for (Dac* d : dacs_) {
            for (int c : d->channels()) {
                width_ = std::max(width_, c);
            }
        }
        // Load messages go out before the first block and before the clicks are queued. Timed
        // boxes they start count from time 0, and an event they make for time 0 has a lower order
        // number than a click at 0, so it runs first.
        for (Box* b : order_) {
            if (b->load) {
                now_ = 0.0;
                b->load();
            }
        }
        for (const Click& c : s_.clicks) {
            // Looking the box up here makes a wrong name fail before any block is rendered.
            Box* b = find(c.box);
            at(c.ms, [b] { b->click(); });
        }
        // Compiled after the load messages, so that settings they make are in place when the chain
        // is first built.
        vokhost::compile();
        const auto frames = static_cast<std::int64_t>(std::llround(s_.seconds * s_.sampleRate));
        // Rounded up to whole vectors: 480 frames at a vector of 64 need 8 blocks, and 448 need 7.
        const std::int64_t blocks = (frames + s_.vectorSize - 1) / s_.vectorSize;
        Render out;
        out.channels = width_;
        out.samples.reserve(static_cast<std::size_t>(frames * width_));
        mix_.assign(static_cast<std::size_t>(s_.vectorSize * width_), 0.0);
        for (std::int64_t block = 0; block < blocks; ++block) {
            // The order matters: events first, so their messages act on this block; then the mix
            // is cleared, because each Dac adds to it; then the chain fills it.
            runEvents(block);
            std::fill(mix_.begin(), mix_.end(), 0.0);
            if (!vokhost::runBlocks(1)) {
                throw std::runtime_error("the signal chain did not run");
            }
            // The last block may be longer than what is still wanted: of 480 frames at a vector of
            // 64, the eighth block supplies only 32, and the rest of it is dropped.
            const std::int64_t left =
                std::min<std::int64_t>(s_.vectorSize, frames - block * s_.vectorSize);
            for (std::int64_t i = 0; i < left * width_; ++i) {
                out.samples.push_back(static_cast<float>(mix_[static_cast<std::size_t>(i)]));
            }
        }
        // A tab may hold several dacs. Its peak is the largest of theirs and its first sound the
        // earliest, where -1 means a dac heard nothing and must not win as the smallest number.
        for (const auto& [dac, tab] : tabOfDac_) {
            Render::Tab& t = out.tabs[tab];
            t.peak = std::max(t.peak, dac->peak);
            if (dac->firstSound >= 0 && (t.firstSound < 0 || dac->firstSound < t.firstSound)) {
                t.firstSound = dac->firstSound;
            }
        }
        // The channel counts that messages set during the render, as Max compiles them anew.
        vokhost::compile();
        for (const auto& [box, line] : unreached()) {
            out.unreached.push_back(line);
            out.tabs[tabOf(*box->level)].unreached.push_back(line);
        }
        for (const vokhost::ConsoleLine& line : vokhost::console()) {
            if (line.kind == vokhost::ConsoleLine::Kind::Error) {
                warnings_.push_back(line.str());
            }
        }
        out.warnings = warnings_;
        return out;
    }

private:
    // --- loading ---

    Level* build(const json& patcher, const std::string& path, Box* owner) {
        levels_.push_back(std::make_unique<Level>());
        Level* lv = levels_.back().get();
        lv->path = path;
        lv->owner = owner;
        // Ids are looked up per level, so the same id may occur in two subpatchers without their
        // cords being mixed up.
        std::map<std::string, Box*> byId;
        for (const json& wrapper : patcher.at("boxes")) {
            const json& j = wrapper.at("box");
            auto b = std::make_unique<Box>();
            b->id = j.at("id").get<std::string>();
            b->text = j.value("text", "");
            b->varname = j.value("varname", "");
            // Set early because where, used in the error messages below, reads the path through
            // it.
            b->level = lv;
            if (j.contains("patching_rect")) {
                b->x = j["patching_rect"].at(0).get<double>();
            }
            const std::string maxclass = j.at("maxclass").get<std::string>();
            if (maxclass == "newobj") {
                std::vector<std::string> words = split(b->text);
                if (words.empty()) {
                    throw std::runtime_error(where(*b) + ": an object box without text");
                }
                b->cls = words[0];
                b->args.assign(words.begin() + 1, words.end());
                b->saved = savedAttributes(*b, j.value("saved_object_attributes", json::object()));
            } else {
                b->cls = maxclass;
                b->args = split(b->text);
            }
            // Taken before the unique_ptr is moved into the level; b is empty after that.
            Box* raw = b.get();
            byId[b->id] = raw;
            lv->boxes.push_back(std::move(b));
            if (raw->cls == "p" || raw->cls == "patcher") {
                if (!j.contains("patcher")) {
                    throw std::runtime_error(where(*raw) + ": a subpatcher box without a patcher");
                }
                // A subpatcher without a name argument goes by its box id, so its path still tells
                // it apart: a box "p" with id obj-7 inside "voice" gets the path voice/obj-7.
                const std::string name = raw->args.empty() ? raw->id : raw->args[0];
                // The inner level is built at once, so its boxes enter order_ at the place of the
                // subpatcher box. That order decides when they are made, loaded and connected.
                raw->sub = build(j["patcher"], path.empty() ? name : path + "/" + name, raw);
            } else if (raw->cls == "inlet") {
                lv->inlets.push_back(raw);
            } else if (raw->cls == "outlet") {
                lv->outlets.push_back(raw);
            } else {
                order_.push_back(raw);
            }
        }
        // A subpatcher's inlets and outlets are numbered left to right, as Max numbers them.
        orderBy(lv->inlets, [](const Box* b) { return b->x; });
        orderBy(lv->outlets, [](const Box* b) { return b->x; });
        for (const json& wrapper : patcher.value("lines", json::array())) {
            const json& l = wrapper.at("patchline");
            // Turns one end of a cord, an [id, number] pair, into a box pointer and an outlet or
            // inlet number. All boxes of the level have been read by now, so an unknown id is an
            // error in the patcher.
            const auto end = [&](const char* key) {
                const json& e = l.at(key);
                const auto it = byId.find(e.at(0).get<std::string>());
                if (it == byId.end()) {
                    throw std::runtime_error("a patch cord to or from a missing box " +
                                             e.at(0).get<std::string>());
                }
                return std::make_pair(it->second, e.at(1).get<int>());
            };
            const auto [from, outlet] = end("source");
            const auto [to, inlet] = end("destination");
            lv->lines.push_back({from, outlet, to, inlet});
        }
        return lv;
    }

    // An object box's words, one space apart.
    static std::string boxText(const Box& b) {
        std::string text = b.cls;
        for (const std::string& a : b.args) {
            text += " " + a;
        }
        return text;
    }

    // The top-level subpatcher that holds a level, "" for the top level itself.
    static std::string tabOf(const Level& lv) { return lv.path.substr(0, lv.path.find('/')); }

    std::string where(const Box& b) const {
        return "box " + b.id + (b.level->path.empty() ? "" : " of " + b.level->path);
    }

    Box* find(const std::string& name) {
        // "a/b/start" looks for start in level a/b only, and "start" looks in all levels. "/start"
        // has an empty path but still a slash, so it is confined to the top level.
        const std::size_t slash = name.rfind('/');
        const std::string path = slash == std::string::npos ? "" : name.substr(0, slash);
        const std::string var = slash == std::string::npos ? name : name.substr(slash + 1);
        std::vector<Box*> found;
        // "#ID" names a box by its id, which is unique within its patcher level.
        const bool byId = !var.empty() && var[0] == '#';
        for (Box* b : order_) {
            if ((byId ? "#" + b->id == var : b->varname == var) &&
                (slash == std::string::npos || b->level->path == path)) {
                found.push_back(b);
            }
        }
        // A name must match exactly one box that has a click behaviour. Two matches are refused
        // instead of taking the first, which would hang on file order.
        if (found.size() != 1 || !found[0]->click) {
            throw std::runtime_error(found.empty() ? "no box named \"" + name + "\" to click"
                                     : found.size() > 1
                                         ? "more than one box named \"" + name + "\""
                                         : "the box \"" + name + "\" cannot be clicked");
        }
        return found[0];
    }

    // The boxes a cord into (box, inlet) reaches, through subpatchers' inlets and outlets.
    void reach(Box* b, int inlet, std::vector<std::pair<Box*, int>>& out) {
        // A cord into a subpatcher goes on from the inner inlet box with that number, and a cord
        // into an outlet box goes on from the same-numbered outlet of the owner. follow and reach
        // call each other until real boxes are found, so nested subpatchers need no extra code. An
        // outlet box on the top level has no owner and leads nowhere.
        if (b->sub != nullptr) {
            if (inlet < static_cast<int>(b->sub->inlets.size())) {
                follow(b->sub->inlets[static_cast<std::size_t>(inlet)], 0, out);
            }
        } else if (b->cls == "outlet") {
            Level* lv = b->level;
            const auto it = std::find(lv->outlets.begin(), lv->outlets.end(), b);
            if (lv->owner != nullptr && it != lv->outlets.end()) {
                follow(lv->owner, static_cast<int>(it - lv->outlets.begin()), out);
            }
        } else {
            out.emplace_back(b, inlet);
        }
    }

    void follow(Box* from, int outlet, std::vector<std::pair<Box*, int>>& out) {
        for (const Line& l : from->level->lines) {
            // One outlet may have several cords, and each may fan out again inside a subpatcher,
            // so results are added to out and not returned one by one.
            if (l.from == from && l.outlet == outlet) {
                reach(l.to, l.inlet, out);
            }
        }
    }

    std::vector<std::pair<Box*, int>> destinations(Box* from, int outlet) {
        std::vector<std::pair<Box*, int>> out;
        follow(from, outlet, out);
        // Right to left, as Max sends to the boxes under an outlet.
        orderBy(out, [](const std::pair<Box*, int>& d) { return -d.first->x; });
        return out;
    }

    // --- messages and time ---

    void send(Box* from, int outlet, const Msg& m) {
        // Depth first: deliver returns only when everything the message set off further down has
        // happened, so the next destination sees its effects.
        for (const auto& [to, inlet] : destinations(from, outlet)) {
            deliver(to, inlet, m);
        }
    }

    void deliver(Box* b, int inlet, const Msg& m) {
        // The depth counts deliveries nested in one another, not their total, so a long patch
        // passes while boxes that feed each other without a delay are stopped before the stack
        // runs out.
        if (++depth_ > 1000) {
            throw std::runtime_error(where(*b) + ": messages run in a loop");
        }
        // A control box answers through receive, a model through its message method, and one of
        // ours through the host. The model must be tried before the host, as a box with a model
        // has a host object too.
        if (b->receive) {
            b->receive(inlet, m);
        } else if (b->model != nullptr) {
            b->model->message(inlet, m);
        } else if (b->host != nullptr) {
            vokhost::sendToInlet(b->host, inlet, m.selector, m.atoms);
        }
        --depth_;
    }

    // The order number settles events at equal times. The live flag is shared with whoever made
    // the event, who sets it to false to cancel it without searching the queue.
    struct Event {
        double ms;
        std::uint64_t order;
        std::function<void()> run;
        std::shared_ptr<bool> live;
    };

    std::shared_ptr<bool> at(double ms, std::function<void()> run) {
        auto live = std::make_shared<bool>(true);
        events_.push_back({ms, order_count_++, std::move(run), live});
        return live;
    }

    std::int64_t blockOf(double ms) const {
        // The small addition keeps a time that falls a rounding error short of a frame from
        // landing one frame early. At 48000 Hz and a vector of 64, 10 ms is frame 480, and 480 /
        // 64 gives block 7, so the event runs before that block.
        const double frames = std::floor(ms * s_.sampleRate / 1000.0 + 1e-7);
        return static_cast<std::int64_t>(frames) / s_.vectorSize;
    }

    // Every event due before this block, in time order (equal times in the order they were
    // made); events they make that fall due are run too.
    void runEvents(std::int64_t block) {
        // Far more than any patcher sends before one block: a delay or metro that sets itself
        // off at once, without end.
        constexpr long kMostEvents = 1000000;
        for (long count = 0;; ++count) {
            if (count == kMostEvents) {
                throw std::runtime_error("more than a million events before one block: a loop");
            }
            // Repeated in each round, because the event that has just run may have cancelled
            // others that were already due.
            std::erase_if(events_, [](const Event& e) { return !*e.live; });
            auto next = events_.end();
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (blockOf(it->ms) <= block && (next == events_.end() || it->ms < next->ms ||
                                                 (it->ms == next->ms && it->order < next->order))) {
                    next = it;
                }
            }
            if (next == events_.end()) {
                return;
            }
            // Moved out and erased before it runs: the event may add to events_, which can
            // reallocate the vector and would leave `next` dangling.
            Event e = std::move(*next);
            events_.erase(next);
            // Set to the event's own time and not to the start of the block, so what it schedules
            // counts from there. A metro of 10 ms therefore stays at 10, 20, 30 without drifting
            // to block edges.
            now_ = e.ms;
            e.run();
        }
    }

    // --- the boxes ---

    void make(Box& b) {
        const std::string& c = b.cls;
        Box* self = &b;
        if (kInert.count(c) != 0) {
            return;
        }
        if (c == "message") {
            // "set" in the left inlet, or anything in the right one, replaces the text quietly.
            b.receive = [this, self](int inlet, const Msg& m) {
                // In the left inlet the word set is dropped and its atoms become the text; in the
                // right inlet the whole message does, its selector included.
                if (m.selector == "set" || inlet == 1) {
                    const std::vector<t_atom> words =
                        inlet == 1 ? wordsOf(m) : std::vector<t_atom>(m.atoms);
                    self->text.clear();
                    for (const t_atom& a : words) {
                        self->text += (self->text.empty() ? "" : " ") + atomText(a);
                    }
                } else {
                    fire(self, m);
                }
            };
            b.click = [this, self] { fire(self, {"bang", {}}); };
        } else if (c == "button") {
            b.receive = [this, self](int, const Msg&) { send(self, 0, {"bang", {}}); };
            b.click = [this, self] { send(self, 0, {"bang", {}}); };
        } else if (c == "toggle") {
            // Held by a shared_ptr because receive, click and out are separate closures that must
            // see the same state.
            auto state = std::make_shared<long>(0);
            const auto out = [this, self, state] {
                send(self, 0, {"int", {vokhost::atomLong(*state)}});
            };
            b.receive = [state, out](int, const Msg& m) {
                if (m.selector == "bang") {
                    *state = *state != 0 ? 0 : 1;
                } else if (m.selector == "set") {
                    *state = firstNumber(m) != 0.0;
                    // Set changes the state without sending, which lets a patch update a toggle
                    // without starting a feedback loop.
                    return;
                } else {
                    *state = firstNumber(m) != 0.0;
                }
                out();
            };
            b.click = [state, out] {
                *state = *state != 0 ? 0 : 1;
                out();
            };
        } else if (c == "number" || c == "flonum") {
            // The integer form cuts toward zero, so 2.7 is kept as 2 and -2.7 as -2. The cut value
            // is what gets stored, so a later bang repeats it.
            const bool integer = c == "number";
            auto value = std::make_shared<double>(0.0);
            const auto out = [this, self, value, integer] {
                send(self, 0,
                     integer ? Msg{"int", {vokhost::atomLong(static_cast<t_atom_long>(*value))}}
                             : Msg{"float", {vokhost::atomFloat(*value)}});
            };
            b.receive = [value, out, integer](int, const Msg& m) {
                // A bang sends the stored value again, set stores without sending, and anything
                // else does both.
                if (m.selector != "bang") {
                    const double v = firstNumber(m, *value);
                    *value = integer ? std::trunc(v) : v;
                }
                if (m.selector != "set") {
                    out();
                }
            };
        } else if (c == "loadbang") {
            b.receive = [this, self](int, const Msg&) { send(self, 0, {"bang", {}}); };
            b.load = [this, self] { send(self, 0, {"bang", {}}); };
        } else if (c == "loadmess") {
            const auto out = [this, self] {
                std::vector<t_atom> atoms;
                for (const std::string& w : self->args) {
                    atoms.push_back(vokhost::parseAtoms(w).at(0));
                }
                send(self, 0, msgOf(atoms));
            };
            b.receive = [out](int, const Msg&) { out(); };
            b.load = out;
        } else if (c == "metro") {
            makeMetro(b);
        } else if (c == "delay" || c == "del") {
            makeDelay(b);
        } else if (c == "line") {
            makeLine(b);
        } else if (c == "prepend") {
            b.receive = [this, self](int inlet, const Msg& m) {
                // Only the left inlet makes output. A box "prepend set" given 5 builds the atoms
                // set 5, which msgOf turns into selector set with the atom 5.
                if (inlet != 0) {
                    return;
                }
                std::vector<t_atom> atoms;
                for (const std::string& w : self->args) {
                    atoms.push_back(vokhost::parseAtoms(w).at(0));
                }
                const std::vector<t_atom> rest = wordsOf(m);
                atoms.insert(atoms.end(), rest.begin(), rest.end());
                send(self, 0, msgOf(atoms));
            };
        } else if (c == "buffer~") {
            makeBuffer(b);
        } else if (c.rfind("vok.", 0) == 0) {
            // These are real host objects and need no receive or model here: deliver passes their
            // messages straight to the host.
            makeOurs(b);
        } else if (SignalModel* m = signalModel(b)) {
            // A signal box gets both: the model for its messages and sound, and a host object that
            // gives the model its place in the chain.
            b.model = m;
            b.host = makeModelObject(m);
            objects_.push_back(b.host);
        } else {
            throw std::runtime_error(where(b) + ": unknown object class \"" + c + "\"");
        }
    }

    static std::string atomText(const t_atom& a) {
        if (a.a_type == A_SYM) {
            return a.a_w.w_sym->s_name;
        }
        std::vector<t_atom> one{a};
        return vokhost::OutletMessage{0.0, "", one}.str().substr(1);
    }

    // A message box's text sent, message by message at its unescaped commas, with $1... replaced
    // by the atoms that triggered it.
    void fire(Box* b, const Msg& trigger) {
        // The trigger, the text and its parts are all worked out before the first send, so a
        // message that comes back and sets this box's text changes the next firing and not this
        // one.
        const std::vector<t_atom> in = wordsOf(trigger);
        std::string text = b->text;
        std::vector<std::string> parts;
        std::string part;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A backslash passes the next character on without its special meaning, so an escaped
            // comma stays in the text instead of splitting it.
            if (text[i] == '\\' && i + 1 < text.size()) {
                part += text[++i];
            } else if (text[i] == ',') {
                parts.push_back(part);
                part.clear();
            } else if (text[i] == ';') {
                throw std::runtime_error(where(*b) + ": a message box with ';' is not played");
            } else {
                part += text[i];
            }
        }
        parts.push_back(part);
        for (const std::string& p : parts) {
            std::vector<t_atom> atoms;
            for (const std::string& w : split(p)) {
                // Only a whole word of this form is replaced: "$1 100, stop" triggered by 0.5
                // sends the list 0.5 100 and then stop. A number beyond the atoms that came
                // becomes 0.
                if (w.size() == 2 && w[0] == '$' && w[1] >= '1' && w[1] <= '9') {
                    const auto k = static_cast<std::size_t>(w[1] - '1');
                    atoms.push_back(k < in.size() ? in[k] : vokhost::atomLong(0));
                } else {
                    atoms.push_back(vokhost::parseAtoms(w).at(0));
                }
            }
            // Empty parts, as between two commas in a row, send nothing; msgOf would otherwise
            // turn them into a bang.
            if (!atoms.empty()) {
                send(b, 0, msgOf(atoms));
            }
        }
    }

    void makeMetro(Box& b) {
        Box* self = &b;
        // Read again at each tick, so an interval changed while running takes effect when the next
        // tick is scheduled; the one already pending keeps its time.
        auto interval = std::make_shared<double>(argNumber(b.args, 0, 5.0));
        auto live = std::make_shared<std::shared_ptr<bool>>();
        // A tick that held itself by a shared_ptr would form a cycle and never be freed.
        auto tick = std::make_shared<std::function<void()>>();
        // Itself weakly: the box and the pending event hold it.
        *tick = [this, self, interval, live, weak = std::weak_ptr(tick)] {
            // The next tick is queued before the bang goes out, so a stop that the bang brings
            // back to this box cancels it. The floor of 1 ms keeps an interval of 0 from
            // scheduling ticks without end at one moment.
            const double next = now_ + std::max(*interval, 1.0);
            *live = at(next, [tick = weak.lock()] { (*tick)(); });
            send(self, 0, {"bang", {}});
        };
        b.receive = [interval, live, tick](int inlet, const Msg& m) {
            if (inlet == 1) {
                *interval = firstNumber(m, *interval);
                return;
            }
            // The pending tick is cancelled whatever the message is. A start then begins afresh
            // with an immediate bang, and other words or 0 leave the metro stopped.
            if (*live) {
                **live = false;
            }
            const bool start =
                m.selector == "bang" || m.selector == "start" ||
                ((m.selector == "int" || m.selector == "float") && firstNumber(m) != 0);
            if (start) {
                (*tick)();
            }
        };
    }

    void makeDelay(Box& b) {
        Box* self = &b;
        auto time = std::make_shared<double>(argNumber(b.args, 0, 0.0));
        auto live = std::make_shared<std::shared_ptr<bool>>();
        b.receive = [this, self, time, live](int inlet, const Msg& m) {
            if (inlet == 1) {
                *time = firstNumber(m, *time);
                return;
            }
            // At most one bang is pending: a new message replaces the one that waits, so the delay
            // counts from the last trigger.
            if (*live) {
                **live = false;
            }
            if (m.selector == "stop") {
                return;
            }
            // A number sets the delay for this one bang and is not stored, while the right inlet
            // stores one. Even a delay of 0 goes through the queue, so its bang comes after the
            // present chain of messages has finished.
            const double after = m.selector == "bang" ? *time : firstNumber(m, *time);
            *live = at(now_ + after, [this, self] { send(self, 0, {"bang", {}}); });
        };
    }

    // line INITIAL GRAIN: a number jumps; "TARGET TIME [GRAIN]" steps from the value now to the
    // target every GRAIN ms from the message, each step the value on the straight line at its
    // time, and the target itself at the end. A float first argument makes float output.
    void makeLine(Box& b) {
        Box* self = &b;
        // The spelling decides, as the value alone cannot: "0." makes float output and "0" makes
        // int output, where each step is cut toward zero.
        const bool floats = !b.args.empty() && b.args[0].find_first_of(".e") != std::string::npos;
        auto value = std::make_shared<double>(argNumber(b.args, 0, 0.0));
        auto grain = std::make_shared<double>(argNumber(b.args, 1, 20.0));
        auto time = std::make_shared<double>(0.0);
        auto live = std::make_shared<std::shared_ptr<bool>>();
        const auto out = [this, self, floats](double v) {
            send(self, 0,
                 floats ? Msg{"float", {vokhost::atomFloat(v)}}
                        : Msg{"int", {vokhost::atomLong(static_cast<t_atom_long>(v))}});
        };
        auto step = std::make_shared<std::function<void(double, double, double, double, long)>>();
        // Itself weakly: the box and the pending event hold it.
        *step = [this, value, grain, live, out, weak = std::weak_ptr(step)](
                    double start, double from, double to, double ms, long k) {
            // Step times are counted from the start of the ramp and not added up from step to
            // step, so rounding errors do not collect. From 0 to 100 in 50 ms with a grain of 20,
            // the steps are 40 at 20 ms and 80 at 40 ms; the third would fall at 60, so 100 is
            // sent at 50.
            const double t = start + static_cast<double>(k) * *grain;
            // The tolerance makes a step that falls on the end, give or take rounding, count as
            // the end, so the target is not preceded by a near copy of itself.
            if (t >= start + ms - 1e-9) {
                *live = at(start + ms, [value, out, to] {
                    *value = to;
                    out(to);
                });
                return;
            }
            *live = at(t, [this, value, out, step = weak.lock(), start, from, to, ms, k] {
                *value = from + (to - from) * (now_ - start) / ms;
                out(*value);
                (*step)(start, from, to, ms, k + 1);
            });
        };
        b.receive = [this, value, grain, time, live, out, step](int inlet, const Msg& m) {
            if (inlet == 1) {
                *time = firstNumber(m, *time);
                return;
            }
            // A grain sent here is held to at least 0.001 ms: with 0, each step would fall at the
            // start time again and the ramp would not advance.
            if (inlet == 2) {
                *grain = std::max(firstNumber(m, *grain), 1e-3);
                return;
            }
            if (*live) {
                **live = false;
            }
            if (m.selector == "stop" || m.atoms.empty()) {
                return;
            }
            const double to = numberOf(m.atoms[0]);
            // Without a time in the message, the one stored by the middle inlet applies. It is
            // cleared right after, so it serves a single ramp and the next lone number jumps.
            const double ms = m.atoms.size() > 1 ? numberOf(m.atoms[1]) : *time;
            *time = 0.0;
            if (m.atoms.size() > 2) {
                *grain = std::max(numberOf(m.atoms[2]), 1e-3);
            }
            // No ramp is needed, and the division by ms in the step could not be done with 0.
            if (ms <= 0.0) {
                *value = to;
                out(to);
                return;
            }
            (*step)(now_, *value, to, ms, 1);
        };
    }

    // buffer~ NAME FILE: a host buffer read from the media folder; read and replace load again.
    void makeBuffer(Box& b) {
        if (b.args.empty()) {
            throw std::runtime_error(where(b) + ": buffer~ without a name");
        }
        // The name is copied into the closure, which outlives this call inside receive. A file
        // that cannot be read ends the render, whether at load or by a later message.
        const auto read = [this, name = b.args[0]](const std::string& file) {
            const std::string path = (s_.media / file).string();
            if (!vokhost::readBuffer(name, path)) {
                throw std::runtime_error("buffer~ " + name + ": cannot read " + path);
            }
        };
        // The file is read while the boxes are made, so it is there before any load message or
        // block asks for it.
        if (b.args.size() > 1) {
            read(b.args[1]);
        } else {
            vokhost::createBuffer(b.args[0], 0, 1, s_.sampleRate);
        }
        b.receive = [read](int, const Msg& m) {
            if ((m.selector == "replace" || m.selector == "read") && !m.atoms.empty() &&
                m.atoms[0].a_type == A_SYM) {
                read(m.atoms[0].a_w.w_sym->s_name);
            }
        };
    }

    // What a saved patcher keeps of a box's attributes: {"name": value or [values...]}, each
    // value a number or a symbol; set in the order of their names, as the player's JSON keeps
    // no other (Max sets them in the dictionary's order).
    vokhost::SavedAttributes savedAttributes(const Box& b, const json& saved) const {
        if (!saved.is_object()) {
            throw std::runtime_error(where(b) + ": saved_object_attributes is not a dictionary");
        }
        vokhost::SavedAttributes out;
        for (const auto& [name, value] : saved.items()) {
            std::vector<t_atom> atoms;
            // A single value is wrapped in an array so that one loop serves both forms: 0.5 gives
            // one atom, [1, 2] gives two.
            for (const json& v : value.is_array() ? value : json::array({value})) {
                // Integers must be tested first, because is_number is true for them as well and
                // would turn them into floats. Booleans, null and nested values are refused below.
                if (v.is_number_integer()) {
                    atoms.push_back(vokhost::atomLong(v.get<t_atom_long>()));
                } else if (v.is_number()) {
                    atoms.push_back(vokhost::atomFloat(v.get<double>()));
                } else if (v.is_string()) {
                    atoms.push_back(vokhost::atomSym(v.get<std::string>()));
                } else {
                    throw std::runtime_error(where(b) + ": the saved attribute " + name +
                                             " is neither a number nor a symbol");
                }
            }
            out.emplace_back(name, std::move(atoms));
        }
        return out;
    }

    // One of ours, made as Max loads a saved box: its text, then its saved attributes.
    void makeOurs(Box& b) {
        // The class has to be loaded before an object can be created from the box's text; a
        // failure here means that the name is unknown, a null object below that its creation
        // failed.
        if (!vokhost::load(b.cls)) {
            throw std::runtime_error(where(b) + ": unknown object class \"" + b.cls + "\"");
        }
        b.host =
            b.saved.empty() ? vokhost::create(b.text) : vokhost::createFromSaved(b.text, b.saved);
        if (b.host == nullptr) {
            throw std::runtime_error(where(b) + ": \"" + b.text + "\" is not created");
        }
        // The number of our objects made so far is passed along, so this must come before the
        // push_back below: the first gets 0, the second 1. Adding or reordering our boxes shifts
        // the numbers of those that follow.
        voktool::seedAsRender(b.host, b.cls, s_.seed, ours_.size());
        ours_.push_back(&b);
        objects_.push_back(b.host);
    }

    SignalModel* signalModel(const Box& b) {
        const std::string& c = b.cls;
        const auto num = [&](std::size_t i, double otherwise) {
            return argNumber(b.args, i, otherwise);
        };
        std::unique_ptr<SignalModel> m;
        if (c == "sig~") {
            m = std::make_unique<Sig>(num(0, 0.0));
        } else if (c == "line~") {
            m = std::make_unique<LineSig>(num(0, 0.0));
        } else if (c == "cycle~") {
            m = std::make_unique<Cycle>(num(0, 0.0));
        } else if (c == "phasor~") {
            m = std::make_unique<Phasor>(num(0, 0.0));
        } else if (c == "triangle~") {
            m = std::make_unique<Triangle>(num(0, 0.5));
        } else if (c == "noise~") {
            m = std::make_unique<Noise>();
        } else if (c == "*~" || c == "+~") {
            m = std::make_unique<Arith>(c == "*~", num(0, 0.0));
        } else if (c == "gate~") {
            m = std::make_unique<Gate>(static_cast<int>(num(0, 1)), static_cast<int>(num(1, 0)));
        } else if (c == "mc.unpack~") {
            m = std::make_unique<McUnpack>(static_cast<int>(num(0, 1)));
        } else if (c == "dac~" || c == "ezdac~" || c == "mc.dac~") {
            std::vector<int> channels;
            // ezdac~ takes no channel arguments, so its loop does not run and it gets channels 1
            // and 2 below, like a dac~ without arguments. mc.dac~ may keep an empty list, since
            // Dac numbers its inputs itself.
            for (std::size_t i = 0; c != "ezdac~" && i < b.args.size(); ++i) {
                channels.push_back(static_cast<int>(num(i, 0)));
            }
            if (channels.empty() && c != "mc.dac~") {
                channels = {1, 2};
            }
            // The Dac keeps references to mix_ and width_, which run sets later. A Player must
            // therefore not be copied or moved once its boxes are made.
            auto d = std::make_unique<Dac>(channels, c == "mc.dac~", mix_, width_);
            tabOfDac_.emplace_back(d.get(), tabOf(*b.level));
            dacs_.push_back(d.get());
            m = std::move(d);
        } else if (c == "adc~") {
            // One outlet per channel argument; which channels are named makes no difference, as
            // all carry the same test signal.
            m = std::make_unique<Adc>(b.args.empty() ? 2 : static_cast<int>(b.args.size()));
        } else if (c == "sfplay~") {
            m = std::make_unique<SfPlay>(static_cast<int>(num(0, 1)), s_.media);
        } else {
            // A null result tells make that the class is unknown; the error is thrown there.
            return nullptr;
        }
        // models_ is the owner. The pointers in the box, in dacs_ and in the host record are
        // borrowed from it.
        models_.push_back(std::move(m));
        return models_.back().get();
    }

    // The cords from a host object's signal outlets to other host objects.
    void connectSignals(Box& b) {
        for (long o = 0; o < vokhost::outletCount(b.host); ++o) {
            const std::string type = vokhost::outletType(b.host, o);
            if (type != "signal" && type != "multichannelsignal") {
                continue;
            }
            // destinations has already passed through subpatchers, so the host gets a direct
            // connection between real objects and knows nothing of levels.
            for (const auto& [to, inlet] : destinations(&b, static_cast<int>(o))) {
                // Control boxes have no host object. A signal into one is reported as a warning
                // and the render goes on, while a cord that the host refuses between two host
                // objects ends it.
                if (to->host != nullptr) {
                    if (!vokhost::connect(b.host, o, to->host, inlet)) {
                        throw std::runtime_error(where(b) + ": no cord from its outlet " +
                                                 std::to_string(o) + " to " + where(*to));
                    }
                    signalCords_.push_back({&b, static_cast<int>(o), to, inlet});
                } else {
                    warnings_.push_back(where(b) + ": a signal into " + where(*to) +
                                        ", which takes none");
                }
            }
        }
    }

    // Which channels of our objects' multichannel outlets (with everyOutlet, of their plain
    // signal outlets too, but for the control signals that their documentation marks) reach a
    // dac: a model passes channel k of what arrives on to outlet k (mc.unpack~) or the first
    // channel only (every other model, as an inlet without multichannel input takes the first
    // channel of its cords).
    std::vector<std::pair<Box*, std::string>> unreached() {
        std::vector<std::pair<Box*, std::string>> lines;
        for (Box* b : ours_) {
            const std::vector<bool> control = controlOutlets(b->cls);
            long signalOutlet = 0;
            for (long o = 0; o < vokhost::outletCount(b->host); ++o) {
                const std::string type = vokhost::outletType(b->host, o);
                if (type != "signal" && type != "multichannelsignal") {
                    continue;
                }
                // Two counts run side by side: o numbers all outlets, as cords do, and signal
                // numbers the signal ones alone, as the control marks and outputChannels do. With
                // outlets signal, bang, signal, the last has o = 2 and signal = 1.
                const long signal = signalOutlet++;
                const bool mc = type == "multichannelsignal";
                const auto k = static_cast<std::size_t>(signal);
                if (!mc && (!s_.everyOutlet || (k < control.size() && control[k]))) {
                    continue;
                }
                const long channels = mc ? vokhost::outputChannels(b->host, signal) : 1;
                std::vector<long> missing;
                // Channels count from 0 here and from 1 in the report. If the last two of four
                // find no way, the line ends in "channels 3, 4 of 4 never reach the dac".
                for (long ch = 0; ch < channels; ++ch) {
                    if (!reachesDac(b, static_cast<int>(o), ch, 0)) {
                        missing.push_back(ch + 1);
                    }
                }
                if (missing.empty()) {
                    continue;
                }
                std::string text;
                for (long m : missing) {
                    text += (text.empty() ? "" : ", ") + std::to_string(m);
                }
                const std::string what = mc ? (missing.size() > 1 ? "channels " : "channel ") +
                                                  text + " of " + std::to_string(channels)
                                            : "signal outlet " + std::to_string(o + 1);
                lines.emplace_back(b, where(*b) + " (" + boxText(*b) + "): " + what +
                                          (missing.size() > 1 ? " never reach" : " never reaches") +
                                          " the dac");
            }
        }
        return lines;
    }

    // Which of a class's signal outlets its documentation (beside its module) marks as control
    // signals, in signal-outlet order; none for a class without one.
    static std::vector<bool> controlOutlets(const std::string& cls) {
        vokDoc doc;
        std::string error;
        const std::filesystem::path module = vokhost::findModule(cls);
        std::vector<bool> control;
        // A class without a module or readable documentation gives an empty list. The caller
        // checks the index against its size, so all its outlets then count as ordinary signals.
        if (module.empty() || !vokReadDoc(vokDocFile(module.parent_path(), cls), doc, error)) {
            return control;
        }
        for (const vokDocPort& p : doc.outlets) {
            if (p.type == "signal" || p.type == "multichannelsignal") {
                control.push_back(p.control);
            }
        }
        return control;
    }

    bool reachesDac(Box* from, int outlet, long channel, int depth) {
        // Signal cords may form a loop, and nothing records the boxes already visited, so the
        // depth limit is what ends the search.
        if (depth > 64) {
            return false;
        }
        for (const Line& l : signalCords_) {
            if (l.from != from || l.outlet != outlet) {
                continue;
            }
            Box* to = l.to;
            if (to->model == nullptr) {
                continue; // one of ours takes it as an input
            }
            const bool mc = to->model->multichannelInlets;
            // An inlet without multichannel input hears only channel 0 of its cord, so the other
            // channels end here.
            if (!mc && channel != 0) {
                continue;
            }
            if (to->cls == "dac~" || to->cls == "ezdac~" || to->cls == "mc.dac~") {
                return true;
            }
            if (to->cls == "mc.unpack~") {
                // Channel k goes on as the only channel of outlet k: channel 2 leaves by outlet 2,
                // both counted from 0, and is lost if the box has only two outlets.
                if (channel < static_cast<long>(to->model->outlets.size()) &&
                    reachesDac(to, static_cast<int>(channel), 0, depth + 1)) {
                    return true;
                }
                continue;
            }
            // For other models, one signal outlet that leads to a dac is enough. This follows the
            // cords and not the sound: a closed gate~ or a *~ by 0 still counts as a way through.
            for (std::size_t o = 0; o < to->model->outlets.size(); ++o) {
                if (!to->model->outlets[o].empty() &&
                    reachesDac(to, static_cast<int>(o), 0, depth + 1)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Held by reference, so the settings must outlive the player.
    const Settings& s_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::vector<Box*> order_; // every box but subpatchers and their inlets and outlets
    std::vector<Box*> ours_;
    std::vector<std::unique_ptr<SignalModel>> models_;
    std::vector<Dac*> dacs_;
    std::vector<std::pair<Dac*, std::string>> tabOfDac_;
    std::vector<t_object*> objects_;
    std::vector<Line> signalCords_;
    // Kept unsorted; runEvents searches it for the earliest due event each time, so events can be
    // added and cancelled in any order.
    std::vector<Event> events_;
    std::uint64_t order_count_ = 0;
    // One vector of interleaved frames, written by the Dacs and copied out by run after each
    // block.
    std::vector<double> mix_;
    int width_ = 2;
    // Time in ms of the event being run. Boxes add their delays to it.
    double now_ = 0.0;
    int depth_ = 0;
    std::vector<std::string> warnings_;
};

} // namespace

Render play(const json& patcher, const Settings& settings) {
    // Each render gets a player of its own, so no queue, model or box state carries over from one
    // to the next.
    Player player(settings);
    return player.run(patcher);
}

} // namespace vokplayer
