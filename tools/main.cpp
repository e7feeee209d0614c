// The vok program: `vok render SCRIPT` and `vok describe OBJECT`.
#include "tools/vokDescribe.h"
#include "tools/vokRender.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app("vok: renders the vok.pulsaret~ and vok.density~ plug-ins to sound files "
                 "through the vok host.",
                 "vok");
    app.require_subcommand(1);
    app.footer("Run 'vok COMMAND --help' for the options of a command.");

    voktool::RenderOptions render;
    std::string output;
    int sampleRate = 0;
    int vectorSize = 0;
    double duration = 0.0;
    std::string format;
    std::string bits;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Render a script (*.vok) to a stereo sound file.");
    renderCommand->add_option("SCRIPT", render.script, "the render script")
        ->required()
        ->check(CLI::ExistingFile);
    CLI::Option* outputOption = renderCommand->add_option(
        "-o,--output", output,
        "the sound file to write (default: the script's name, in the current folder)");
    CLI::Option* rateOption =
        renderCommand->add_option("--samplerate", sampleRate, "render rate in Hz (default 48000)")
            ->check(CLI::Range(1, 768000));
    CLI::Option* sizeOption =
        renderCommand->add_option("--vectorsize", vectorSize, "frames per block (default 64)")
            ->check(CLI::Range(1, 8192));
    CLI::Option* durationOption =
        renderCommand->add_option("--duration", duration, "seconds to render")
            ->check(CLI::PositiveNumber);
    CLI::Option* formatOption =
        renderCommand
            ->add_option("--format", format,
                         "wav, aiff or flac (default: from the output's extension, else wav)")
            ->check(CLI::IsMember({"wav", "aiff", "flac"}));
    CLI::Option* bitsOption =
        renderCommand
            ->add_option("--bits", bits,
                         "16, 24 or 32f (default 32f; 24 for flac, which holds no floats)")
            ->check(CLI::IsMember({"16", "24", "32f"}));
    renderCommand
        ->add_option("--path", render.searchPath,
                     "a folder searched for plug-ins before VOK_PATH and the build's "
                     "externals/ (may be repeated)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    renderCommand->footer("Options override the script's statements.\n\n" + voktool::scriptHelp());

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

    CLI11_PARSE(app, argc, argv);

    if (describeCommand->parsed()) {
        return voktool::describeCommand(objectName, describePath, std::cout, std::cerr);
    }
    if (*outputOption) {
        render.output = output;
    }
    if (*rateOption) {
        render.settings.sampleRate = sampleRate;
    }
    if (*sizeOption) {
        render.settings.vectorSize = vectorSize;
    }
    if (*durationOption) {
        render.settings.duration = duration;
    }
    if (*formatOption) {
        render.format = format;
    }
    if (*bitsOption) {
        render.bits = bits;
    }
    return voktool::renderCommand(render, std::cout, std::cerr);
}
