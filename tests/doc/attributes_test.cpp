// The attributes of vok.train~ and vok.cloud~ as a Max user meets them: each settable one saved
// with the patcher and shown in the inspector with its label, category, style, names and range,
// all as the documentation source gives them; and every one coming back from a saved patcher.
#include "doc/vokDoc.h"
#include "host/include/vokhost.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

/// Atoms as text, numbers as Max prints them.
std::string text(const std::vector<t_atom>& atoms) {
    return vokhost::OutletMessage{0.0, "", atoms}.str();
}

/// Two values of an attribute agree: as numbers for a number attribute, else as text.
bool same(const vokDocValue& a, const std::string& x, const std::string& y) {
    if (a.type == "long" || a.type == "float") {
        return std::stod(x) == std::stod(y);
    }
    return x == y;
}

class AttributesTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        vokhost::setSearchPath({VOK_EXTERNALS_DIR});
        ASSERT_TRUE(vokhost::load(GetParam()));
        std::string error;
        ASSERT_TRUE(vokReadDoc(vokDocFile(VOK_DOC_DIR, GetParam()), doc_, error)) << error;
        vokhost::clearConsole();
    }

    /// The documented attributes a message may set.
    std::vector<vokDocValue> settable() const {
        std::vector<vokDocValue> out;
        for (const vokDocValue& a : doc_.attributes) {
            if (!a.readOnly) {
                out.push_back(a);
            }
        }
        return out;
    }

    static std::vector<std::string> console() {
        std::vector<std::string> out;
        for (const vokhost::ConsoleLine& l : vokhost::console()) {
            out.push_back(l.str());
        }
        return out;
    }

    vokDoc doc_;
};

TEST_P(AttributesTest, EachIsSavedAndShownAsItsDocumentationSays) {
    std::map<std::string, std::map<std::string, std::string>> shown;
    for (const vokhost::AttributeInfo& a : vokhost::attributes(GetParam())) {
        shown[a.name].insert(a.decorations.begin(), a.decorations.end());
    }
    t_object* x = vokhost::create(GetParam(), {});
    ASSERT_NE(x, nullptr);
    for (const vokDocValue& a : doc_.attributes) {
        SCOPED_TRACE(a.name);
        const std::map<std::string, std::string>& d = shown[a.name];
        const auto has = [&d](const char* key) { return d.count(key) != 0; };
        const auto at = [&d](const char* key) { return d.count(key) ? d.at(key) : "(none)"; };

        // The value of a new object is the documented default.
        const std::optional<std::vector<t_atom>> value = vokhost::getAttribute(x, a.name);
        ASSERT_TRUE(value && value->size() == 1);
        EXPECT_TRUE(same(a, text(*value), a.defaultValue))
            << "default " << text(*value) << ", documented " << a.defaultValue;

        EXPECT_TRUE(has("label"));
        EXPECT_TRUE(has("category"));
        // A read-only attribute is set at creation and stands in the box's text.
        EXPECT_EQ(at("save"), a.readOnly ? "(none)" : "1");
        // The inspector's range, recorded without clipping. A named attribute's min and max are
        // its names' numbers: the inspector shows it as a menu of the names instead.
        EXPECT_EQ(has("min"), a.values.empty() && a.min.has_value());
        EXPECT_EQ(has("max"), a.values.empty() && a.max.has_value());
        if (a.min && has("min")) {
            EXPECT_EQ(std::stod(at("min")), *a.min);
        }
        if (a.max && has("max")) {
            EXPECT_EQ(std::stod(at("max")), *a.max);
        }
        // Names: a menu of them, or free text beside the built-ins where a buffer~ name goes;
        // indices and switches: a menu of indices or a toggle.
        std::string names;
        for (const std::string& n : a.values) {
            names += (names.empty() ? "" : " ") + n;
        }
        if (!a.values.empty()) {
            EXPECT_EQ(at("style"), a.buffer ? "text" : "enum");
            EXPECT_EQ(at("enumvals"), names);
        } else if (a.type == "long" && a.min == 0.0 && a.max == 1.0) {
            EXPECT_TRUE(at("style") == "onoff" || (at("style") == "enumindex" &&
                                                   vokhost::parseAtoms(at("enumvals")).size() == 2))
                << at("style") << " " << at("enumvals");
        } else {
            EXPECT_FALSE(has("style")) << at("style");
        }
    }
    vokhost::destroy(x);
}

/// A non-default value of every settable attribute of each object.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>> kSet = {
    {"vok.train~",
     {{"chans", "4"},
      {"voices", "64"},
      {"waveform", "saw"},
      {"shape", "segments"},
      {"cycles", "8"},
      {"attack", "0.5"},
      {"decay", "0.75"},
      {"antialias", "0"},
      {"interp", "0"},
      {"panlayout", "circle"},
      {"probability", "0.5"}}},
    {"vok.cloud~",
     {{"voices", "64"},       {"chans", "4"},      {"live", "1"},           {"buffersize", "2.5"},
      {"freeze", "1"},        {"steal", "oldest"}, {"events", "1"},         {"interp", "0"},
      {"chanmode", "pairs"},  {"channel", "2"},    {"panlayout", "circle"}, {"share", "0.25"},
      {"rndposition", "0.1"}, {"rndpitch", "2"},   {"rndlength", "10"},     {"rndpan", "0.3"},
      {"rndamp", "0.2"},      {"jitter", "0.5"},   {"reverse", "0.25"},     {"root", "3"},
      {"window", "win"}}},
};

TEST_P(AttributesTest, EverySettableOneComesBackFromASavedPatcher) {
    const auto& values = kSet.at(GetParam());
    std::vector<std::string> names;
    for (const auto& [name, value] : values) {
        names.push_back(name);
    }
    std::vector<std::string> documented;
    for (const vokDocValue& a : settable()) {
        documented.push_back(a.name);
    }
    ASSERT_EQ(names, documented) << "a value for every settable attribute, in their order";

    t_object* x = vokhost::create(GetParam(), {});
    ASSERT_NE(x, nullptr);
    for (const auto& [name, value] : values) {
        ASSERT_TRUE(vokhost::send(x, name + " " + value)) << name;
    }
    const vokhost::SavedAttributes saved = vokhost::savedAttributes(x);
    vokhost::destroy(x);
    ASSERT_EQ(saved.size(), values.size());

    t_object* y = vokhost::createFromSaved(GetParam(), saved);
    ASSERT_NE(y, nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(saved[i].first, values[i].first);
        const std::optional<std::vector<t_atom>> got = vokhost::getAttribute(y, values[i].first);
        ASSERT_TRUE(got) << values[i].first;
        EXPECT_EQ(text(*got), values[i].second) << values[i].first;
    }
    EXPECT_EQ(console(), std::vector<std::string>{});
    vokhost::destroy(y);
}

INSTANTIATE_TEST_SUITE_P(NewObjects, AttributesTest, ::testing::Values("vok.train~", "vok.cloud~"),
                         [](const auto& info) { return std::string(info.param).substr(4, 5); });

} // namespace
