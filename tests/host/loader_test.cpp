// The module search path: the given directories, then VOK_PATH, then the build's externals/.
#include "host_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Checks the order of the search path, lookup by file name and a real load. Tests change the
// search path through vokhost and VOK_PATH through setenv. The environment belongs to the process,
// so TearDown unsets the variable before the base fixture's teardown, or it would reach later
// tests.
class SearchPathTest : public HostTest {
protected:
    void TearDown() override {
        unsetenv("VOK_PATH");
        HostTest::TearDown();
    }
};

TEST_F(SearchPathTest, GivenDirectoriesThenVokPathThenExternals) {
    EXPECT_EQ(fs::path(vokhost::externalsDir()), fs::path(VOK_EXTERNALS_DIR));
    vokhost::setSearchPath({"/given/a", "/given/b"});
    // The empty entry between the two colons yields no directory: two come from this value, not
    // three.
    setenv("VOK_PATH", "/env/c::/env/d", 1);
    EXPECT_EQ(vokhost::searchPath(), (std::vector<std::string>{"/given/a", "/given/b", "/env/c",
                                                               "/env/d", VOK_EXTERNALS_DIR}));
}

TEST_F(SearchPathTest, FirstDirectoryHoldingTheModuleWins) {
    const fs::path dir = fs::temp_directory_path() / "vok-host-search";
    fs::create_directories(dir);
    // One zero byte is no loadable module, but findModule goes by the file's name, so it is enough
    // here.
    std::ofstream(dir / "vok.hosttest~.so").put('\0');
    const std::string plugins = fs::path(VOK_TEST_PLUGIN_DIR).string();

    vokhost::setSearchPath({});
    setenv("VOK_PATH", plugins.c_str(), 1);
    EXPECT_EQ(fs::path(vokhost::findModule("vok.hosttest~")),
              fs::path(plugins) / "vok.hosttest~.so");
    // VOK_PATH still names the plugin directory, which holds the module too, so this result shows
    // that given directories win.
    vokhost::setSearchPath({dir.string()});
    EXPECT_EQ(fs::path(vokhost::findModule("vok.hosttest~")), dir / "vok.hosttest~.so");
    EXPECT_EQ(vokhost::findModule("vok.nosuch~"), "");
    fs::remove_all(dir);
}

TEST_F(SearchPathTest, AModuleIsFoundThroughVokPath) {
    vokhost::setSearchPath({});
    setenv("VOK_PATH", VOK_TEST_PLUGIN_DIR, 1);
    EXPECT_TRUE(vokhost::load("vok.hosttest~"));
    EXPECT_TRUE(vokhost::hasClass("vok.hosttest~"));
}

} // namespace
