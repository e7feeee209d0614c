// What vok refuses to write to: a file the render reads, and a terminal.
#include "run_vok.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A short 22.05 kHz mono file, as a user's recording would be.
void writeVoice(const std::filesystem::path& path) {
    SndfileHandle out(path.string(), SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050);
    const std::vector<double> samples = {0.5, -0.25, 0.125, 0.0};
    out.writef(samples.data(), static_cast<sf_count_t>(samples.size()));
}

// The device and inode of a file, to tell whether it was replaced.
std::pair<dev_t, ino_t> identity(const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return {st.st_dev, st.st_ino};
}

} // namespace

TEST(Outputs, AnInputIsNeverWrittenOver) {
    TestFolder folder;
    writeVoice(folder / "voice.wav");
    writeVoice(folder / "later.wav");
    writeVoice(folder / "song.wav");
    ASSERT_EQ(symlink("voice.wav", (folder / "link.wav").c_str()), 0);
    ASSERT_EQ(link((folder / "voice.wav").c_str(), (folder / "hard.wav").c_str()), 0);
    const std::string voice = readWhole(folder / "voice.wav");
    const std::string later = readWhole(folder / "later.wav");
    const std::string song = readWhole(folder / "song.wav");
    const std::string head = "duration 0.01\nobject t vok.testtone~\n";
    struct Case {
        const char* kind;
        std::string script;
        std::vector<std::string> options;
        std::string line;
    };
    const std::string buffer = head + "buffer v file voice.wav\n";
    const std::string overVoice = " would write over voice.wav, the buffer file of song.vok:3\n";
    const std::vector<Case> cases = {
        {"same path", buffer, {"-o", "voice.wav"}, "vok: -o voice.wav" + overVoice},
        {"./ path", buffer, {"-o", "./voice.wav"}, "vok: -o ./voice.wav" + overVoice},
        {"symlink", buffer, {"-o", "link.wav"}, "vok: -o link.wav" + overVoice},
        {"hard link", buffer, {"-o", "hard.wav"}, "vok: -o hard.wav" + overVoice},
        {"absolute path",
         buffer,
         {"-o", (folder / "voice.wav").string()},
         "vok: -o " + (folder / "voice.wav").string() + overVoice},
        {"at TIME buffer",
         head + "buffer v sine 8\nat 0.005 buffer v file later.wav\n",
         {"-o", "later.wav"},
         "vok: -o later.wav would write over later.wav, the buffer file of song.vok:4\n"},
        {"signal file",
         head + "signal t 1 file voice.wav 1\n",
         {"-o", "./hard.wav"},
         "vok: -o ./hard.wav would write over voice.wav, the signal file of song.vok:3\n"},
        {"the script",
         head,
         {"-o", "song.vok", "--format", "wav"},
         "vok: -o song.vok would write over song.vok, the script\n"},
        {"the output named after the script",
         head + "buffer v file song.wav\n",
         {},
         "vok: the output song.wav (named after the script; give -o) would write over song.wav, "
         "the buffer file of song.vok:3\n"},
        {"the picture",
         buffer,
         {"-o", "new.wav", "--picture", "./link.wav"},
         "vok: --picture ./link.wav would write over voice.wav, the buffer file of song.vok:3\n"},
        {"the picture over the sound",
         head,
         {"-o", "new.wav", "--picture", "./new.wav"},
         "vok: --picture ./new.wav would write over new.wav, the sound file rendered\n"},
    };
    for (const Case& c : cases) {
        const std::string script = readWhole(folder.write("song.vok", c.script));
        std::vector<std::string> options = {"--path", VOK_TEST_PLUGINS};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const VokRun run = renderScript(folder, c.script, options);
        EXPECT_EQ(run.exitCode, 1) << c.kind;
        EXPECT_TRUE(contains(run.err, c.line)) << c.kind << "\n" << run.err;
        EXPECT_TRUE(contains(run.err, "vok: nothing rendered\n")) << c.kind << "\n" << run.err;
        // Compared whole, not printed: they are binary.
        EXPECT_TRUE(readWhole(folder / "voice.wav") == voice) << c.kind;
        EXPECT_TRUE(readWhole(folder / "later.wav") == later) << c.kind;
        EXPECT_TRUE(readWhole(folder / "song.wav") == song) << c.kind;
        EXPECT_TRUE(readWhole(folder / "song.vok") == script) << c.kind;
        EXPECT_EQ(folder.files(), (std::vector<std::string>{"hard.wav", "later.wav", "link.wav",
                                                            "song.vok", "song.wav", "voice.wav"}))
            << c.kind;
    }
    EXPECT_EQ(identity(folder / "voice.wav"), identity(folder / "hard.wav"));

    // An output that is no input is written, also beside the inputs.
    const VokRun fine = renderScript(folder, buffer, {"--path", VOK_TEST_PLUGINS, "-o", "new.wav"});
    EXPECT_EQ(fine.exitCode, 0) << fine.err;
    EXPECT_EQ(readSound(folder / "new.wav").frames, 480);
}

TEST(Outputs, ATerminalGetsNoSound) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    TestFolder folder;
    folder.write("song.vok", "duration 0.01\nobject t vok.testtone~\nat 0 t level 0.5\n");
    const TestFolder outputs;
    struct Case {
        const char* kind;
        std::vector<std::string> args;
        bool standardOutputIsTheTerminal;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"-o - on a terminal",
         {"-o", "-"},
         true,
         "vok: -o -: standard output is a terminal, which takes no binary file: pipe it or "
         "redirect it to a file\n"},
        {"-o TERMINAL",
         {"-o", terminal},
         false,
         "vok: cannot write " + terminal + ": it is a terminal, which takes no binary file\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {VOK_PROGRAM, "render", "song.vok", "--path",
                                          VOK_TEST_PLUGINS};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        const std::string errPath = (outputs / "stderr").string();
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = c.standardOutputIsTheTerminal
                                ? open(terminal.c_str(), O_WRONLY | O_NOCTTY)
                                : open("/dev/null", O_WRONLY);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(folder.path().c_str()) != 0) {
                _exit(127);
            }
            dup2(out, 1);
            dup2(err, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.kind;
        const std::string err = readWhole(outputs / "stderr");
        EXPECT_TRUE(contains(err, c.line)) << c.kind << "\n" << err;
        // Nothing reached the terminal.
        char byte = 0;
        EXPECT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
        EXPECT_EQ(read(master, &byte, 1), -1) << c.kind;
        EXPECT_EQ(folder.files(), std::vector<std::string>{"song.vok"}) << c.kind;
    }
    close(master);

    // Standard output that is a file, and a device that is no terminal, still take the sound.
    const VokRun piped =
        runVok(folder.path(), {"render", "song.vok", "--path", VOK_TEST_PLUGINS, "-o", "-"});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 4), "RIFF");
    const VokRun null = runVok(
        folder.path(), {"render", "song.vok", "--path", VOK_TEST_PLUGINS, "-o", "/dev/null"});
    EXPECT_EQ(null.exitCode, 0) << null.err;
}
