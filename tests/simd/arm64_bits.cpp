// The vector kernels against the scalar renderers on random grains, as a plain program with no
// test library: built by the arm64 cross compiler and run under emulation by the test command.
#include "kernel_cases.h"
#include "voice_cases.h"

#include <cstdio>

int main() {
    using namespace kernelcases;
    int failures = 0;
    for (const vokSimdPath path : vectorPaths()) {
        const int pulsaret = firstPulsaretMismatch(path, 1500, 0x9a15e7);
        const int sample = firstSampleMismatch(path, 1500, 0x5a3971e);
        const bool degenerate = degenerateMismatches(path).empty();
        const bool lastFrames = lastFrameMismatches(path).empty();
        const bool shared = sharedEnvelopeMismatches(path).empty();
        std::printf("%s: pulsarets %s, sample grains %s, degenerate steps %s, last frames %s, "
                    "shared envelope %s\n",
                    vokSimdName(path), pulsaret < 0 ? "bit-identical" : "DIFFER",
                    sample < 0 ? "bit-identical" : "DIFFER",
                    degenerate ? "bit-identical" : "DIFFER",
                    lastFrames ? "bit-identical" : "DIFFER", shared ? "bit-identical" : "DIFFER");
        failures += (pulsaret >= 0) + (sample >= 0) + !degenerate + !lastFrames + !shared;
        const int cloud = voicecases::firstCloudMismatch(path, 100, 0xc10d).mismatch;
        const int train = voicecases::firstTrainMismatch(path, 60, 0x7a1).mismatch;
        std::printf("%s: cloud grains %s, train pulsarets %s\n", vokSimdName(path),
                    cloud < 0 ? "bit-identical" : "DIFFER", train < 0 ? "bit-identical" : "DIFFER");
        failures += (cloud >= 0) + (train >= 0);
    }
    if (vectorPaths().empty()) {
        std::printf("no vector kernel runs here\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
