// The Pd modules export their setup function and nothing else: their dynamic symbol tables, as
// binutils' nm reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

/// The defined symbols of a shared object's dynamic symbol table, one a line.
std::string exportedSymbols(const std::string& file) {
    const std::string command = "nm -D --defined-only --format=just-symbols '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << command;
        return {};
    }
    std::string text;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        text += chunk;
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return text;
}

TEST(PdModules, ExportOnlyTheSetupFunctionPdDerivesFromTheObjectName) {
    EXPECT_EQ(exportedSymbols(VOK_PD_PULSARET_MODULE), "setup_vok0x2epulsaret_tilde\n");
    EXPECT_EQ(exportedSymbols(VOK_PD_DENSITY_MODULE), "setup_vok0x2edensity_tilde\n");
    EXPECT_EQ(exportedSymbols(VOK_PD_TRAIN_MODULE), "setup_vok0x2etrain_tilde\n");
}

} // namespace
