// Sound file reading, and the writer of a render: a temporary file renamed or copied onto the
// target when finished, over libsndfile. The formats' names and limits: vokSoundFormat.cpp.
#include "tools/vokSoundFile.h"

#include "tools/vokScript.h"
#include "tools/vokStop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <samplerate.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace voktool {

namespace {

// A libsndfile format is a container and a sample type in one int, joined with |. WAV and 32-bit
// float are the defaults when no branch matches. Not all pairs are valid; checkFormat() finds
// those that are not.
int libsndfileFormat(const OutputFormat& f) {
    int container = SF_FORMAT_WAV;
    if (f.container == OutputFormat::Container::rf64) {
        container = SF_FORMAT_RF64;
    } else if (f.container == OutputFormat::Container::aiff) {
        container = SF_FORMAT_AIFF;
    } else if (f.container == OutputFormat::Container::flac) {
        container = SF_FORMAT_FLAC;
    }
    int bits = SF_FORMAT_FLOAT;
    if (f.bits == OutputFormat::Bits::pcm16) {
        bits = SF_FORMAT_PCM_16;
    } else if (f.bits == OutputFormat::Bits::pcm24) {
        bits = SF_FORMAT_PCM_24;
    }
    return container | bits;
}

// Reads errno, so it has to be called right after the system call that failed, before another call
// can change it.
std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// A bare file name has an empty parent path, which access() and directory_iterator would not take
// as the current folder, hence ".".
std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

// The temporary name of a render to `file`, beside it: ".NAME.XXXXXX" (mkstemp's six letters).
std::string temporaryPrefix(const std::filesystem::path& file) {
    return "." + file.filename().string() + ".";
}

// Recognises names made from temporaryPrefix() and six letters or digits: for take.wav,
// ".take.wav.a1B2c3" matches and ".take.wav.old" does not. The exact length and the check of the
// six characters matter because SoundWriter::open() deletes the files found this way.
bool isTemporaryName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// Writes all of `size` bytes, at most `most` at a time, each once `fd` has room; returns false
// with errno set when a write fails, or with EINTR when a stop was asked for.
bool writeAll(int fd, const char* data, std::size_t size, std::size_t most) {
    while (size > 0) {
        if (!awaitReady(fd, POLLOUT)) {
            errno = EINTR;
            return false;
        }
        const ssize_t n = ::write(fd, data, std::min(size, most));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// How often a FIFO with no reader is tried again.
constexpr int kReaderLookMilliseconds = 20;

// What a file that is not a regular file is, for messages.
const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    return "not a regular file";
}

// A sound file opened for reading, or an empty handle with `error` set. Only regular files are
// read: a FIFO would hold the render until a writer came, and is opened without waiting for one
// (O_NONBLOCK) so as to be refused at once. A file of more samples than a buffer holds is
// refused before anything is allocated for it.
SndfileHandle openSoundFile(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = systemError("cannot read the sound file", path);
        if (fd >= 0) {
            ::close(fd);
        }
        return SndfileHandle();
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "cannot read the sound file " + path.string() + ": it is " + fileKind(st.st_mode) +
                "; sound files are read whole before the render, so give a regular file";
        return SndfileHandle();
    }
    SndfileHandle file(fd, true, SFM_READ);
    if (file.error() != SF_ERR_NO_ERROR) {
        error = "cannot read the sound file " + path.string() + ": " + file.strError();
        return SndfileHandle();
    }
    if (file.frames() < 1 || file.channels() < 1) {
        error = "the sound file " + path.string() + " holds no samples";
        return SndfileHandle();
    }
    if (file.frames() > kMaxBufferSamples / file.channels()) {
        error = "the sound file " + path.string() + " holds " + std::to_string(file.frames()) +
                " frames of " + std::to_string(file.channels()) + " channel" +
                (file.channels() == 1 ? "" : "s") + " (" +
                describeSamples(file.frames() * file.channels()) + "), more than a buffer holds (" +
                describeSamples(kMaxBufferSamples) + ")";
        return SndfileHandle();
    }
    return file;
}

// Whether the character device `device` is a terminal. Opened without waiting and without
// becoming the process's controlling terminal; a device that cannot be opened is left to the
// write to refuse.
bool isTerminal(const std::filesystem::path& device) {
    const int fd = ::open(device.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool terminal = fd >= 0 && isatty(fd) != 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return terminal;
}

// The permissions a newly created file gets here (mkstemp makes its file private).
mode_t newFileMode() {
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, so a file made by another thread between the two calls would escape
    // it. A mask of 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

// Asks libsndfile whether the container can hold the sample type. Rate and channel count are
// placeholders here, so a pass speaks only for the pair of container and bits.
std::string checkFormat(const OutputFormat& format) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = libsndfileFormat(format);
    if (sf_format_check(&info)) {
        return "";
    }
    std::string text = std::string(containerName(format.container)) + " cannot hold " +
                       bitsName(format.bits) + " samples";
    if (format.container == OutputFormat::Container::flac) {
        text += ": use --bits 16 or --bits 24";
    }
    return text;
}

bool probeSoundFile(const std::filesystem::path& path, BufferData& shape, std::string& error) {
    SndfileHandle file = openSoundFile(path, error);
    if (!file) {
        return false;
    }
    shape = BufferData();
    shape.frames = file.frames();
    shape.channels = file.channels();
    shape.sampleRate = file.samplerate();
    return true;
}

bool readSoundFile(const std::filesystem::path& path, BufferData& out, std::string& error) {
    SndfileHandle file = openSoundFile(path, error);
    if (!file) {
        return false;
    }
    out.frames = file.frames();
    out.channels = file.channels();
    out.sampleRate = file.samplerate();
    const std::int64_t samples = out.frames * out.channels;
    try {
        // Sized once and read in place: the file's samples are held once.
        out.samples.assign(static_cast<std::size_t>(samples), 0.0f);
    } catch (const std::bad_alloc&) {
        out.samples = std::vector<float>();
        error = "out of memory for the sound file " + path.string() + " (" +
                describeSamples(samples) + ")";
        return false;
    }
    const sf_count_t read = file.readf(out.samples.data(), out.frames);
    if (read != out.frames) {
        error = "cannot read the sound file " + path.string() + ": it ends after " +
                std::to_string(read) + " of " + std::to_string(out.frames) + " frames";
        return false;
    }
    return true;
}

bool readSignalFile(const std::filesystem::path& path, long channel, int sampleRate,
                    std::vector<float>& out, std::string& error) {
    SndfileHandle file = openSoundFile(path, error);
    if (!file) {
        return false;
    }
    const int channels = file.channels();
    if (channel > channels) {
        error = shownWord(path.string()) + " has " + counted(channels, "channel") + ", not " +
                std::to_string(channel);
        return false;
    }
    const double ratio = static_cast<double>(sampleRate) / file.samplerate();
    if (ratio != 1.0 && src_is_valid_ratio(ratio) == 0) {
        error = "cannot resample the sound file " + path.string() + " from " +
                std::to_string(file.samplerate()) + " Hz to " + std::to_string(sampleRate) +
                " Hz: at most 256 times up or down";
        return false;
    }
    const std::int64_t frames = std::llround(static_cast<double>(file.frames()) * ratio);
    if (frames > kMaxBufferSamples) {
        error = "the sound file " + path.string() + " at " + std::to_string(sampleRate) +
                " Hz would hold " + describeSamples(frames) + ", more than a signal holds (" +
                describeSamples(kMaxBufferSamples) + ")";
        return false;
    }
    constexpr sf_count_t kChunk = 8192; // frames read at a time
    std::vector<float> chunk;
    std::vector<float> mono;
    std::vector<float> converted;
    try {
        out.clear();
        out.reserve(static_cast<std::size_t>(frames));
        chunk.resize(static_cast<std::size_t>(kChunk * channels));
        mono.resize(static_cast<std::size_t>(kChunk));
        converted.resize(static_cast<std::size_t>(std::ceil(kChunk * ratio)) + 64);
    } catch (const std::bad_alloc&) {
        error = "out of memory for the sound file " + path.string() + " (" +
                describeSamples(frames) + ")";
        return false;
    }
    // SRC_SINC_BEST_QUALITY: its aliasing lies below what the 32-bit floats of a signal resolve.
    std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> converter(nullptr, src_delete);
    if (ratio != 1.0) {
        int failed = 0;
        converter.reset(src_new(SRC_SINC_BEST_QUALITY, 1, &failed));
        if (!converter) {
            error = "cannot resample the sound file " + path.string() + ": " + src_strerror(failed);
            return false;
        }
    }
    for (sf_count_t done = 0; done < file.frames();) {
        const sf_count_t read = file.readf(chunk.data(), std::min(kChunk, file.frames() - done));
        if (read <= 0) {
            error = "cannot read the sound file " + path.string() + ": it ends after " +
                    std::to_string(done) + " of " + std::to_string(file.frames()) + " frames";
            return false;
        }
        done += read;
        for (sf_count_t f = 0; f < read; ++f) {
            mono[static_cast<std::size_t>(f)] =
                chunk[static_cast<std::size_t>(f * channels + channel - 1)];
        }
        if (!converter) {
            out.insert(out.end(), mono.begin(), mono.begin() + read);
            continue;
        }
        // The last chunk ends the input: the converter then gives out what it still holds.
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = static_cast<long>(read);
        data.src_ratio = ratio;
        data.end_of_input = done == file.frames() ? 1 : 0;
        do {
            data.data_out = converted.data();
            data.output_frames = static_cast<long>(converted.size());
            if (const int failed = src_process(converter.get(), &data); failed != 0) {
                error =
                    "cannot resample the sound file " + path.string() + ": " + src_strerror(failed);
                return false;
            }
            data.data_in += data.input_frames_used;
            data.input_frames -= data.input_frames_used;
            const std::size_t room = static_cast<std::size_t>(frames) - out.size();
            out.insert(out.end(), converted.begin(),
                       converted.begin() +
                           static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                               static_cast<std::size_t>(data.output_frames_gen), room)));
        } while (data.input_frames > 0 || (data.end_of_input && data.output_frames_gen > 0));
    }
    // The file's length at the render rate, however many frames the converter's last call gave.
    out.resize(static_cast<std::size_t>(frames), 0.0f);
    return true;
}

std::optional<OutputTarget> resolveTarget(const std::filesystem::path& path, std::string& error) {
    if (path == "-") {
        if (isatty(STDOUT_FILENO)) {
            error = "standard output is a terminal, which takes no binary file: pipe it or "
                    "redirect it to a file";
            return std::nullopt;
        }
        return OutputTarget{OutputTarget::Kind::copy, {}, std::nullopt};
    }
    std::filesystem::path p = path;
    // A symlink is followed as open follows it, up to the same limit of hops.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = systemError("cannot write", p);
                return std::nullopt;
            }
            if (access(folderOf(p).c_str(), W_OK | X_OK) != 0) {
                error = systemError("cannot write in", folderOf(p));
                return std::nullopt;
            }
            return OutputTarget{OutputTarget::Kind::replace, p, std::nullopt};
        }
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) +
                                   1);
            const ssize_t n = readlink(p.c_str(), link.data(), link.size());
            if (n < 0) {
                error = systemError("cannot follow", p);
                return std::nullopt;
            }
            const std::filesystem::path to(std::string(link.data(), static_cast<std::size_t>(n)));
            p = to.is_absolute() ? to : p.parent_path() / to;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            error = p.string() + " is a folder: give a file name";
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            error = "cannot write " + p.string() +
                    ": it is neither a file, a character device nor a FIFO";
            return std::nullopt;
        }
        if (access(p.c_str(), W_OK) != 0) {
            error = systemError("cannot write", p);
            return std::nullopt;
        }
        if (S_ISCHR(st.st_mode) && isTerminal(p)) {
            error = "cannot write " + p.string() + ": it is a terminal, which takes no binary file";
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode)) {
            return OutputTarget{OutputTarget::Kind::copy, p, std::nullopt};
        }
        // The new file takes the old one's place: it is made in the same folder.
        if (access(folderOf(p).c_str(), W_OK | X_OK) != 0) {
            error = systemError("cannot replace " + p.string() + ": cannot write in", folderOf(p));
            return std::nullopt;
        }
        return OutputTarget{OutputTarget::Kind::replace, p, st.st_mode & 07777u};
    }
    error = "cannot write " + path.string() + ": too many levels of symbolic links";
    return std::nullopt;
}

// Finds temporary files that ended renders to the same target left behind. It only lists them;
// SoundWriter::open() removes them. A folder that cannot be opened gives an empty list, as the
// error goes into `ec`.
std::vector<std::filesystem::path> leftovers(const OutputTarget& target) {
    std::vector<std::filesystem::path> found;
    if (target.kind != OutputTarget::Kind::replace) {
        return found;
    }
    const std::string prefix = temporaryPrefix(target.file);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(target.file), ec)) {
        if (!isTemporaryName(entry.path().filename().string(), prefix) ||
            !entry.is_regular_file(ec) || entry.is_symlink(ec)) {
            continue;
        }
        // A render under way holds its file locked; the lock of a killed one is gone.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // LOCK_NB makes this a test: a lock held by a running render fails at once instead of
        // waiting. The lock taken here ends with the close below.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            found.push_back(entry.path());
        }
        ::close(fd);
    }
    return found;
}

namespace {

// Makes the temporary file of a write to a replace target, beside it, with the permissions the
// target will have, locked against the clean-up of other writes; first removes the leftovers of
// killed writes to the same target. Returns its descriptor and sets `temporary`.
int temporaryBeside(const OutputTarget& target, std::filesystem::path& temporary) {
    for (const std::filesystem::path& old : leftovers(target)) {
        ::unlink(old.c_str());
    }
    const std::filesystem::path folder = folderOf(target.file);
    const std::string prefix = temporaryPrefix(target.file);
    // Locked from its making on; a file whose name another write's clean-up took between the
    // making and the lock is given up for a new one.
    for (int tries = 0; tries < 8; ++tries) {
        std::string pattern = (folder / (prefix + "XXXXXX")).string();
        const int fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error(systemError("cannot write in", folder));
        }
        struct stat st {};
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        if (fchmod(fd, target.mode.value_or(newFileMode())) != 0) {
            const std::string error = systemError("cannot set the permissions of", pattern);
            ::unlink(pattern.c_str());
            ::close(fd);
            throw std::runtime_error(error);
        }
        temporary = pattern;
        return fd;
    }
    throw std::runtime_error("cannot make a temporary file in " + folder.string());
}

} // namespace

// Opens the temporary file at once, so an unwritable place shows before any rendering. Samples
// then go through write(), and commit() delivers them; without commit() the target is never
// touched.
SoundWriter::SoundWriter(const OutputTarget& target, const OutputFormat& format, int sampleRate,
                         int channels)
    : target_(target), channels_(channels), clips_(format.bits != OutputFormat::Bits::float32) {
    const std::string problem = checkFormat(format);
    if (!problem.empty()) {
        throw std::runtime_error(problem);
    }
    try {
        open(format, sampleRate);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the file and descriptor made so
        // far are released here.
        discard();
        throw;
    }
}

void SoundWriter::open(const OutputFormat& format, int sampleRate) {
    if (target_.kind == OutputTarget::Kind::copy) {
        // A file with no name: a killed render leaves nothing behind.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vok-render.XXXXXX").string();
        descriptor_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor_ < 0) {
            throw std::runtime_error(
                systemError("cannot write in", std::filesystem::temp_directory_path()));
        }
        ::unlink(pattern.c_str());
    } else {
        descriptor_ = temporaryBeside(target_, temporary_);
    }
    int sfFormat = libsndfileFormat(format);
    // More than two channels: WAVE_FORMAT_EXTENSIBLE, whose channel mask names the speakers.
    if (format.container == OutputFormat::Container::wav && channels_ > 2) {
        sfFormat = (sfFormat & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAVEX;
    }
    file_ = SndfileHandle(descriptor_, false, SFM_WRITE, sfFormat, channels_, sampleRate);
    if (file_.error() != SF_ERR_NO_ERROR) {
        throw std::runtime_error("cannot write a temporary file for " + target_.describe() + ": " +
                                 file_.strError());
    }
    // The PEAK chunk holds the time of writing: without it one take gives one file, byte for
    // byte. The closing lines give the peak instead.
    file_.command(SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (clips_) {
        file_.command(SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    setChannelMap(format);
}

void SoundWriter::setChannelMap(const OutputFormat& format) {
    if (channels_ <= 2 || format.container == OutputFormat::Container::aiff ||
        format.container == OutputFormat::Container::flac) {
        return;
    }
    // The speakers of the mask in their order; channels beyond them stay unassigned.
    static constexpr int kSpeakers[] = {SF_CHANNEL_MAP_LEFT,
                                        SF_CHANNEL_MAP_RIGHT,
                                        SF_CHANNEL_MAP_CENTER,
                                        SF_CHANNEL_MAP_LFE,
                                        SF_CHANNEL_MAP_REAR_LEFT,
                                        SF_CHANNEL_MAP_REAR_RIGHT,
                                        SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                                        SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                                        SF_CHANNEL_MAP_REAR_CENTER,
                                        SF_CHANNEL_MAP_SIDE_LEFT,
                                        SF_CHANNEL_MAP_SIDE_RIGHT,
                                        SF_CHANNEL_MAP_TOP_CENTER,
                                        SF_CHANNEL_MAP_TOP_FRONT_LEFT,
                                        SF_CHANNEL_MAP_TOP_FRONT_CENTER,
                                        SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
                                        SF_CHANNEL_MAP_TOP_REAR_LEFT,
                                        SF_CHANNEL_MAP_TOP_REAR_CENTER,
                                        SF_CHANNEL_MAP_TOP_REAR_RIGHT};
    if (channels_ > static_cast<int>(std::size(kSpeakers))) {
        return;
    }
    // Takes the first channels_ entries: six channels become left, right, centre, LFE, rear left
    // and rear right. With more channels than the table has entries no map is set at all.
    std::vector<int> map(kSpeakers, kSpeakers + channels_);
    file_.command(SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
}

SoundWriter::~SoundWriter() {
    discard();
}

// Measures and queues a block; the disk is touched only when kRunFrames frames have gathered. An
// error in writing can therefore come up in a later call or in commit().
void SoundWriter::write(const double* interleaved, std::int64_t frames) {
    for (std::int64_t i = 0; i < frames * channels_; ++i) {
        const double magnitude = std::abs(interleaved[i]);
        // The peak is taken before any clipping, so it can exceed 1.0. Samples over 1.0 are
        // counted only for integer formats, as float files keep them; exactly 1.0 does not count.
        peak_ = magnitude > peak_ ? magnitude : peak_;
        clipped_ += clips_ && magnitude > 1.0 ? 1 : 0;
    }
    pending_.insert(pending_.end(), interleaved, interleaved + frames * channels_);
    if (static_cast<std::int64_t>(pending_.size()) >= kRunFrames * channels_) {
        flush();
    }
}

void SoundWriter::flush() {
    if (pending_.empty()) {
        return;
    }
    // write() adds whole frames only, so this division leaves no remainder.
    const auto frames = static_cast<sf_count_t>(pending_.size()) / channels_;
    if (file_.writef(pending_.data(), frames) != frames) {
        throw std::runtime_error("cannot write a temporary file for " + target_.describe() + ": " +
                                 file_.strError());
    }
    pending_.clear();
}

void SoundWriter::commit() {
    flush();
    // Closing the handle writes the header's final sizes.
    file_ = SndfileHandle();
    if (target_.kind == OutputTarget::Kind::copy) {
        // The copy stays open, to be read back, until the writer goes.
        copyToTarget();
        return;
    }
    if (fsync(descriptor_) != 0) {
        throw std::runtime_error(systemError("cannot write", temporary_));
    }
    std::error_code ec;
    std::filesystem::rename(temporary_, target_.file, ec);
    if (ec) {
        throw std::runtime_error("cannot rename " + temporary_.string() + " to " +
                                 target_.file.string() + ": " + ec.message());
    }
    temporary_.clear();
    const int fd = descriptor_;
    descriptor_ = -1;
    if (::close(fd) != 0) {
        throw std::runtime_error(systemError("cannot write", target_.file));
    }
}

namespace {

// Opens a FIFO or a character device for writing without blocking: a FIFO opens once a reader
// is there, which is waited for while no stop is asked for.
int openForCopy(const std::filesystem::path& file) {
    for (;;) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        if (errno != ENXIO && errno != EINTR) {
            throw std::runtime_error(systemError("cannot write", file));
        }
        if (!sleepUnlessStopped(kReaderLookMilliseconds)) {
            throw std::runtime_error(stopReason() + " while waiting for a reader of " +
                                     file.string());
        }
    }
}

} // namespace

void SoundWriter::copyToTarget() {
    if (lseek(descriptor_, 0, SEEK_SET) != 0) {
        throw std::runtime_error(systemError("cannot read back the render for", target_.file));
    }
    const bool standardOutput = target_.file.empty();
    const int to = standardOutput ? STDOUT_FILENO : openForCopy(target_.file);
    // Standard output may block (its flags are shared with the shell): there each write waits
    // for room and stays within what a pipe takes whole (PIPE_BUF).
    struct stat st {};
    const bool whole = !standardOutput || (fstat(to, &st) == 0 && S_ISREG(st.st_mode));
    const std::size_t most = whole ? std::size_t{1} << 16 : PIPE_BUF;
    std::vector<char> chunk(1 << 16);
    std::string failure;
    for (;;) {
        const ssize_t n = ::read(descriptor_, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (n > 0 && !writeAll(to, chunk.data(), static_cast<std::size_t>(n), most))) {
            failure = std::strerror(errno);
        }
        if (n <= 0 || !failure.empty()) {
            break;
        }
    }
    if (!standardOutput && ::close(to) != 0 && failure.empty()) {
        failure = std::strerror(errno);
    }
    if (stopSignal() != 0) {
        throw std::runtime_error(stopReason());
    }
    if (!failure.empty()) {
        throw std::runtime_error("cannot write " + target_.describe() + ": " + failure);
    }
}

int SoundWriter::readBack() const {
    if (target_.kind == OutputTarget::Kind::replace) {
        return ::open(target_.file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    const int fd = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void writeWholeFile(const OutputTarget& target, const std::string& bytes) {
    if (target.kind == OutputTarget::Kind::copy) {
        const bool standardOutput = target.file.empty();
        const int to = standardOutput ? STDOUT_FILENO : openForCopy(target.file);
        std::string failure;
        if (!writeAll(to, bytes.data(), bytes.size(), standardOutput ? PIPE_BUF : 1 << 16)) {
            failure = std::strerror(errno);
        }
        if (!standardOutput && ::close(to) != 0 && failure.empty()) {
            failure = std::strerror(errno);
        }
        if (!failure.empty()) {
            throw std::runtime_error("cannot write " + target.describe() + ": " + failure);
        }
        return;
    }
    std::filesystem::path temporary;
    const int fd = temporaryBeside(target, temporary);
    std::string error;
    if (!writeAll(fd, bytes.data(), bytes.size(), 1 << 16) || fsync(fd) != 0) {
        error = systemError("cannot write", temporary);
    } else if (std::error_code ec; std::filesystem::rename(temporary, target.file, ec), ec) {
        error = "cannot rename " + temporary.string() + " to " + target.file.string() + ": " +
                ec.message();
    }
    if (!error.empty()) {
        ::unlink(temporary.c_str());
    }
    ::close(fd);
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
}

// Can be called repeatedly: each part is reset once released, so after a finished commit() it does
// nothing. The handle goes first because closing it still writes through the descriptor, and the
// name is deleted while the lock is held, before the descriptor closes.
void SoundWriter::discard() noexcept {
    file_ = SndfileHandle();
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

} // namespace voktool
