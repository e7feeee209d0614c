// The vok.pulsaret~ module exports ext_main and nothing else: its dynamic symbol table, as
// binutils' nm reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// The defined symbols of a shared object's dynamic symbol table.
std::vector<std::string> dynamicSymbols(const std::string& file) {
    const std::string command = "nm -D --defined-only --format=posix '" + file + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> names;
    if (!pipe) {
        return names;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        names.push_back(name);
    }
    EXPECT_EQ(pclose(pipe.release()), 0) << command;
    return names;
}

TEST(PulsaretModule, ExportsOnlyExtMain) {
    EXPECT_EQ(dynamicSymbols(VOK_PULSARET_MODULE), std::vector<std::string>{"ext_main"});
}

} // namespace
