// Running Pure Data headless for the tests, and the files around it.
#include "pd_run.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Starts Pd as a child process, polls it against a deadline and returns its console as lines, and
// also reads and writes the sound and patch files used around such a run. A run goes from the
// argument list and a filtered copy of this process's environment through posix_spawn to a log
// file, which is read back only after the child has ended. Failures come back as data rather than
// exceptions where a process or sound file cannot be opened: a console line, false, or a Sound
// without channels. Patch parsing is separate, and turns semicolon-ended records into boxes whose
// indices cords refer to.
extern char** environ;

namespace vokPdTest {

namespace {

/// The environment of the Pd process: ours, with the sanitizer runtime preloaded in
/// sanitizer builds. Pd does not free all it holds before it exits, so leak checks are off.
std::vector<std::string> pdEnvironment() {
    std::vector<std::string> env;
    std::string asanOptions = "detect_leaks=0";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("ASAN_OPTIONS=")) {
            // The setting goes last because the sanitizer lets a later option override an earlier
            // one: "a=1" becomes "a=1:detect_leaks=0". The inherited entry itself is not copied,
            // so the name cannot appear twice.
            asanOptions = entry.substr(std::strlen("ASAN_OPTIONS=")) + ":detect_leaks=0";
        } else if (!entry.starts_with("LD_PRELOAD=")) {
            env.push_back(entry);
        }
    }
    const std::string preload = VOK_PD_PRELOAD;
    if (!preload.empty()) {
        env.push_back("LD_PRELOAD=" + preload);
        env.push_back("ASAN_OPTIONS=" + asanOptions);
    }
    return env;
}

// The result points into the strings' own buffers, so they must outlive it and stay unchanged
// until the spawn is done. The closing null is how posix_spawn finds the end of an argument or
// environment list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

/// The records of a patch file, split at the semicolons that are not escaped, each as its
/// words.
std::vector<std::vector<std::string>> records(const std::filesystem::path& patch) {
    std::ifstream in(patch);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> result;
    std::string record;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash and the character after it are kept as a pair, so "a \; b;" is one record
        // with the words a, \; and b. Text after the last bare semicolon yields no record.
        if (text[i] == '\\' && i + 1 < text.size()) {
            record += text[i];
            record += text[++i];
        } else if (text[i] == ';') {
            std::istringstream words(record);
            std::vector<std::string> w;
            for (std::string word; words >> word;) {
                w.push_back(word);
            }
            result.push_back(w);
            record.clear();
        } else {
            record += text[i];
        }
    }
    return result;
}

} // namespace

PdRun runPd(const std::vector<std::filesystem::path>& patches, const std::filesystem::path& logFile,
            int seconds) {
    std::vector<std::string> args = {VOK_PD_EXECUTABLE, "-nogui", "-nosound", "-nrt",
                                     "-noprefs",        "-r",     "48000",    "-path",
                                     VOK_PD_OBJECTS_DIR};
    for (const std::filesystem::path& patch : patches) {
        args.push_back("-open");
        args.push_back(patch.string());
    }
    PdRun run;
    for (const std::string& a : args) {
        run.command += (run.command.empty() ? "" : " ") + a;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This must follow the opening of the log: standard error then shares that open file and its
    // offset, and the two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> env = pdEnvironment();
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. The message goes into the console lines so
    // that describe() shows it, while exitStatus stays -1.
    if (spawned != 0) {
        run.lines.push_back("could not start " + args[0] + ": " + std::strerror(spawned));
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs, so the deadline is checked about
    // every 10 ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child, and ensures it has stopped writing before
            // the log is read.
            waitpid(pid, &status, 0);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A Pd that died from a signal keeps the -1 too, with timedOut false.
    if (!run.timedOut && WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    }
    run.lines = readLines(logFile);
    return run;
}

std::string describe(const PdRun& run, std::size_t lines) {
    std::string text = run.command + "\n";
    // The comparison guards an unsigned subtraction: 50 lines with a limit of 20 start at index
    // 30, and 5 lines start at 0.
    const std::size_t first = run.lines.size() > lines ? run.lines.size() - lines : 0;
    for (std::size_t i = first; i < run.lines.size(); ++i) {
        text += run.lines[i] + "\n";
    }
    return text;
}

// Marks match case-sensitively anywhere in a line. The break enters a line once even if several
// marks fit, so the result's size counts lines, not matches.
std::vector<std::string> problemLines(const std::vector<std::string>& lines) {
    static const char* const kMarks[] = {"error",      "couldn't",  "connection failed",
                                         "Bad arg",    "no method", "warning",
                                         "verbose(0)", "verbose(1)"};
    std::vector<std::string> problems;
    for (const std::string& line : lines) {
        for (const char* mark : kMarks) {
            if (line.find(mark) != std::string::npos) {
                problems.push_back(line);
                break;
            }
        }
    }
    return problems;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vok-pd-XXXXXX").string();
    // mkdtemp writes the final name over the X's in the string. On failure path_ stays empty,
    // which callers can test and the destructor respects.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

ScratchDir::~ScratchDir() {
    if (!keep_ && !path_.empty()) {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

bool writeSound(const std::filesystem::path& file, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.sampleRate;
    info.channels = sound.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    const sf_count_t written = sf_writef_float(f, sound.samples.data(), sound.frames());
    // Closing comes first in the condition so that the file is closed even after a short write.
    // Both counts are in frames, not samples.
    return sf_close(f) == 0 && written == sound.frames();
}

Sound readSound(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    Sound sound;
    if (f == nullptr) {
        return sound;
    }
    sound.channels = info.channels;
    sound.sampleRate = info.samplerate;
    sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(f, sound.samples.data(), info.frames);
    // Trims the buffer to the frames really delivered, should the file hold fewer than its header
    // announced.
    sound.samples.resize(static_cast<std::size_t>(read * info.channels));
    sf_close(f);
    return sound;
}

std::vector<PatchBox> topLevelBoxes(const std::filesystem::path& patch) {
    static const char* const kBoxKinds[] = {"obj",        "msg",     "text",  "floatatom",
                                            "symbolatom", "listbox", "scalar"};
    std::vector<PatchBox> boxes;
    int depth = 0;
    for (const std::vector<std::string>& r : records(patch)) {
        if (r.size() < 2) {
            continue;
        }
        // The patch's own canvas brings the depth to 1, and each nested one adds a level until its
        // restore. Boxes and cords at depth 2 or more are skipped, since their numbering belongs
        // to the inner canvas.
        if (r[0] == "#N" && r[1] == "canvas") {
            ++depth;
        } else if (r[0] == "#X" && r[1] == "restore") {
            // A subpatch's or graph's box stands in the canvas around it.
            if (--depth == 1) {
                boxes.push_back({"restore", "", {}, false});
            }
        } else if (r[0] == "#X" && depth == 1) {
            // In "#X connect 0 0 1 0" the third word is the source box's index in this list. Every
            // kind that Pd numbers therefore has to be pushed, even comments, or later cords would
            // mark the wrong box.
            if (r[1] == "connect" && r.size() >= 6) {
                const std::size_t source = std::stoul(r[2]);
                if (source < boxes.size()) {
                    boxes[source].connected = true;
                }
            } else if (std::find(std::begin(kBoxKinds), std::end(kBoxKinds), r[1]) !=
                       std::end(kBoxKinds)) {
                PatchBox box{r[1], "", {}, false};
                // Words 2 and 3 are the position: "#X obj 50 60 osc~ 440" gives the class osc~ and
                // the argument 440. A box without further words is still added, to keep the
                // numbering.
                if (r[1] == "obj" && r.size() >= 5) {
                    box.className = r[4];
                    box.arguments.assign(r.begin() + 5, r.end());
                } else if (r[1] == "msg" && r.size() >= 4) {
                    box.arguments.assign(r.begin() + 4, r.end());
                }
                boxes.push_back(box);
            }
        }
    }
    return boxes;
}

} // namespace vokPdTest
