// The vok.density~ module: what loading it posts, and the one symbol it exports.
#include "density_fixture.h"

#include <cstdio>

namespace {

TEST_F(DensityTest, LoadingPostsABannerWithTheObjectAndItsVersion) {
    std::vector<std::string> posts;
    // The lines kept from the module's single load; SetUp has cleared the console itself by now.
    for (const vokhost::ConsoleLine& l : loadLines()) {
        EXPECT_EQ(l.kind, vokhost::ConsoleLine::Kind::Post) << l.str();
        posts.push_back(l.str());
    }
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].find("vok.density~"), std::string::npos) << posts[0];
    EXPECT_NE(posts[0].find("1.2"), std::string::npos) << posts[0];
    EXPECT_TRUE(vokhost::hasClass("vok.density~"));
}

TEST(DensityModule, ExportsOnlyExtMain) {
    const std::string module = VOK_DENSITY_MODULE;
    // Lists the names the module defines in its dynamic symbol table, one per line. The quotes
    // keep a path with spaces whole.
    const std::string command = "nm -D --defined-only --format=just-symbols '" + module + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        text += chunk;
    }
    // The exit status of the command, so a failed listing is reported as such.
    EXPECT_EQ(pclose(pipe), 0) << command;
    // The whole text must match, so one more exported name fails.
    EXPECT_EQ(text, "ext_main\n");
}

} // namespace
