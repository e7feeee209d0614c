// The vok program: `vok render SCRIPT`, `vok picture FILE` and `vok describe OBJECT`.
#include "tools/vokDescribe.h"
#include "tools/vokMessageCheck.h"
#include "tools/vokPicture.h"
#include "tools/vokRender.h"

#include <CLI/CLI.hpp>

#include <iostream>

// Builds the command line of three commands with CLI11, parses it and hands the values to the one
// command given, whose return value becomes the exit code. CLI11 keeps references to the locals
// bound here and fills them during the parse, so they are declared ahead of it and must live
// through it. Some options write straight into the option structs; the others go to plain locals
// and are copied over only if they were given, which leaves the structs' own defaults standing
// otherwise.
int main(int argc, char** argv) {
    CLI::App app("vok: renders the vok.pulsaret~, vok.density~, vok.train~ and vok.cloud~ "
                 "plug-ins to sound files through the vok host.",
                 "vok");
    // Exactly one command per run: none or two end in a parse error, and the dispatch below relies
    // on it.
    app.require_subcommand(1);
    app.footer("Run 'vok COMMAND --help' for the options of a command.");

    voktool::RenderOptions render;
    std::string output;
    // These zeros and empty strings are not defaults: each local is read only after its option was
    // seen on the command line.
    int sampleRate = 0;
    int vectorSize = 0;
    std::string duration;
    std::uint32_t seed = 0;
    std::string format;
    std::string bits;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Render a script (*.vok) to a sound file.");
    renderCommand->add_option("SCRIPT", render.script, "the render script")
        ->required()
        ->check(CLI::ExistingFile);
    CLI::Option* outputOption = renderCommand->add_option(
        "-o,--output", output,
        "the sound file to write (default: the script's name, in the current folder)");
    std::string picture;
    CLI::Option* pictureOption = renderCommand->add_option(
        "--picture", picture,
        "also draw the written file into this PNG: its waveforms and spectrogram (see 'vok "
        "picture')");
    // The range is checked during the parse with both ends allowed, so 0 or 768001 stops the
    // program before any command runs.
    CLI::Option* rateOption =
        renderCommand->add_option("--samplerate", sampleRate, "render rate in Hz (default 48000)")
            ->check(CLI::Range(1, 768000));
    CLI::Option* sizeOption =
        renderCommand->add_option("--vectorsize", vectorSize, "frames per block (default 64)")
            ->check(CLI::Range(1, 8192));
    // Kept as text and without a check: the parse accepts whatever is written here and
    // renderCommand receives it as typed.
    CLI::Option* durationOption =
        renderCommand->add_option("--duration", duration, "seconds to render");
    // IsMember compares exactly, case included, so "WAV" is refused where "wav" passes.
    CLI::Option* formatOption =
        renderCommand
            ->add_option("--format", format,
                         "wav, rf64, aiff or flac (default: from the output's extension, else "
                         "wav; a WAV beyond 4 GiB is written as RF64)")
            ->check(CLI::IsMember({"wav", "rf64", "aiff", "flac"}));
    CLI::Option* bitsOption =
        renderCommand
            ->add_option("--bits", bits,
                         "16, 24 or 32f (default 32f; 24 for flac, which holds no floats)")
            ->check(CLI::IsMember({"16", "24", "32f"}));
    // The 32-bit unsigned type sets the range the help text names: CLI11 refuses a number that
    // does not fit it.
    CLI::Option* seedOption = renderCommand->add_option(
        "--seed", seed,
        "0 to 4294967295: the same seed renders the same take bit for bit (default: a new seed, "
        "printed at the end)");
    renderCommand->add_flag(
        "--keep-going", render.keepGoing,
        "render even when scripted messages or creation attributes are refused before the render");
    renderCommand->add_flag("--strict", render.strict,
                            "exit with 2 when an object refused a scripted message, or the "
                            "sound holds NaN or infinite samples");
    // Without extra arguments each --path takes one value, so in "--path plugins take.vok" the
    // script's name is left for SCRIPT instead of joining the folders. TakeAll then gathers the
    // values of repeated uses in the order given.
    renderCommand
        ->add_option("--path", render.searchPath,
                     "a folder searched for plug-ins before VOK_PATH and the build's "
                     "externals/ (may be repeated)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // scriptHelp is called while the options are set up, so it runs at each start, whichever
    // command follows.
    renderCommand->footer(
        "Options override the script's statements. -o - writes the sound to standard output.\n"
        "Exit codes: 0 written; 1 nothing written (a mistake, a refusal or a failure); 2 written,\n"
        "but with --strict an object refused a message or the sound was not all finite; 128 + N\n"
        "stopped by signal N.\n\n" +
        voktool::scriptHelp());

    voktool::PictureOptions pictureOptions;
    std::string pictureOutput;
    CLI::App* pictureCommand = app.add_subcommand(
        "picture", "Draw a sound file into a PNG: its waveform per channel and its spectrogram.");
    pictureCommand->add_option("FILE", pictureOptions.sound, "the sound file")
        ->required()
        ->check(CLI::ExistingFile);
    CLI::Option* pictureOutputOption = pictureCommand->add_option(
        "-o,--output", pictureOutput,
        "the PNG to write, - for standard output (default: the file's name with .png, in the "
        "current folder)");
    pictureCommand->footer(
        "Each channel's waveform (its smallest and largest sample in each pixel column), and the\n"
        "spectrogram of the channels' mix: time in seconds across, frequency from 20 Hz to half\n"
        "the rate up a logarithmic axis, the level in dBFS by colour (-120 to 0, the scale\n"
        "beside it). The PNG is written as a sound file is: whole or not at all.\n"
        "Example: vok picture take.wav -o take.png");

    std::string objectName;
    std::vector<std::string> describePath;
    CLI::App* describeCommand = app.add_subcommand(
        "describe", "Print an object's messages with their argument types, and its help texts.");
    describeCommand->add_option("OBJECT", objectName, "object class, e.g. vok.pulsaret~")
        ->required();
    describeCommand->footer("Example: vok describe vok.density~");
    describeCommand
        ->add_option("--path", describePath,
                     "a folder searched for plug-ins before VOK_PATH and the build's "
                     "externals/ (may be repeated)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    try {
        // CLI11 reports a request for help as a ParseError too, so this handler also serves
        // --help, not just mistakes.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A misspelt command is named with the closest one, in place of CLI11's "A subcommand is
        // required".
        if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
            // An empty result means no command was close enough; the message then lists all three.
            const std::string near =
                voktool::closestWord({"render", "picture", "describe"}, argv[1]);
            std::cerr << "vok: unknown command '" << voktool::shownWord(argv[1]) << "'"
                      << (near.empty() ? " (render, picture or describe)"
                                       : " (did you mean " + near + "?)")
                      << "\nRun with --help for more information.\n";
            return e.get_exit_code();
        }
        // Prints the help to standard output and returns 0 when help was asked for; otherwise
        // prints the error and returns its nonzero code.
        return app.exit(e);
    }

    if (describeCommand->parsed()) {
        return voktool::describeCommand(objectName, describePath, std::cout, std::cerr);
    }
    if (pictureCommand->parsed()) {
        // An Option tests true when it was on the command line, whatever its value. Left out, the
        // output stays unset and the command picks the name.
        if (*pictureOutputOption) {
            pictureOptions.output = pictureOutput;
        }
        return voktool::pictureCommand(pictureOptions, std::cout, std::cerr);
    }
    // Getting here means render, as one command is certain and the other two have returned.
    // Copying only the options that were given lets the script's statements hold for the rest.
    if (*outputOption) {
        render.output = output;
    }
    if (*pictureOption) {
        render.picture = picture;
    }
    if (*rateOption) {
        render.settings.sampleRate = sampleRate;
    }
    if (*sizeOption) {
        render.settings.vectorSize = vectorSize;
    }
    if (*durationOption) {
        render.duration = duration;
    }
    // The test is on the option and not on the number, so "--seed 0" is a seed like others and not
    // a request for a new one.
    if (*seedOption) {
        render.seed = seed;
    }
    if (*formatOption) {
        render.format = format;
    }
    if (*bitsOption) {
        render.bits = bits;
    }
    return voktool::renderCommand(render, std::cout, std::cerr);
}
