// Runs the vok program as a user would: a process in a folder, with its output captured, and
// reads back the sound files it writes.
#pragma once

#include "tool_test_folder.h"

#include <gtest/gtest.h>

#include <sndfile.hh>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct VokRun {
    int exitCode = -1;       ///< the process's exit status, or -1 when it did not exit
    std::string out;         ///< standard output
    std::string err;         ///< standard error
    long maxResidentKiB = 0; ///< the process's peak resident memory
    bool hung = false;       ///< it had not ended by the deadline, and was killed
};

inline std::string readWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Starts `vok ARGS...` in `folder` with its output going to files in `outputs`; returns its id.
/// `through` is a command that runs vok, such as one that changes the user, or empty.
inline pid_t startVok(const std::filesystem::path& folder, const std::vector<std::string>& args,
                      const std::filesystem::path& outputs,
                      const std::vector<std::string>& through = {}) {
    // Everything the child needs is made before fork: after it, only system calls.
    std::vector<std::string> words = through;
    words.push_back(VOK_PROGRAM);
    words.insert(words.end(), args.begin(), args.end());
    std::string program = words[0];
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const std::string outPath = (outputs / "stdout").string();
    const std::string errPath = (outputs / "stderr").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || none < 0 || chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        dup2(none, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

/// Waits for a process that startVok started and collects what it printed. With a deadline, a
/// process still running then is taken as hung and killed.
inline VokRun waitVok(pid_t pid, const std::filesystem::path& outputs,
                      std::optional<std::chrono::seconds> deadline = std::nullopt) {
    VokRun run;
    int status = 0;
    rusage usage{};
    const auto end = std::chrono::steady_clock::now() + deadline.value_or(std::chrono::seconds(0));
    pid_t ended = 0;
    while (deadline && (ended = wait4(pid, &status, WNOHANG, &usage)) == 0 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        run.hung = deadline.has_value();
        if (run.hung) {
            kill(pid, SIGKILL);
        }
        ended = wait4(pid, &status, 0, &usage);
    }
    if (ended == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.maxResidentKiB = usage.ru_maxrss;
    run.out = readWhole(outputs / "stdout");
    run.err = readWhole(outputs / "stderr");
    return run;
}

/// Runs `vok ARGS...` in `folder` to the end, through `through` when given.
inline VokRun runVok(const std::filesystem::path& folder, const std::vector<std::string>& args,
                     const std::vector<std::string>& through = {}) {
    const TestFolder outputs;
    return waitVok(startVok(folder, args, outputs.path(), through), outputs.path());
}

/// Saves `text` as the script `name` in `folder` and runs `vok render name OPTIONS...` there.
inline VokRun renderScript(const TestFolder& folder, const std::string& text,
                           const std::vector<std::string>& options = {},
                           const std::string& name = "song.vok") {
    folder.write(name, text);
    std::vector<std::string> args = {"render", name};
    args.insert(args.end(), options.begin(), options.end());
    return runVok(folder.path(), args);
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// A sound file read whole as doubles.
struct Sound {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    std::int64_t frames = 0;
    std::vector<double> samples; ///< interleaved

    double at(std::int64_t frame, int channel) const {
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    }
    double peak() const {
        double p = 0.0;
        for (const double s : samples) {
            p = std::max(p, std::abs(s));
        }
        return p;
    }
};

inline Sound readSound(const std::filesystem::path& path) {
    Sound s;
    SndfileHandle in(path.string());
    if (in.error() != SF_ERR_NO_ERROR) {
        ADD_FAILURE() << "cannot read " << path << ": " << in.strError();
        return s;
    }
    s.sampleRate = in.samplerate();
    s.channels = in.channels();
    s.format = in.format();
    s.frames = in.frames();
    s.samples.resize(static_cast<std::size_t>(s.frames * s.channels));
    in.readf(s.samples.data(), s.frames);
    return s;
}
