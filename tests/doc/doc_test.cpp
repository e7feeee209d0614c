// Each object's documentation source against its module loaded in our host: the same messages
// in the same order with the same argument types, the same outlets and help texts; and the
// reader refusing what a documentation file must not hold.
#include "doc/vokDoc.h"
#include "host/include/vokhost.h"
#include "tests/tools/tool_test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<vokRegisteredAttribute> registeredAttributes(const std::string& object) {
    std::vector<vokRegisteredAttribute> out;
    for (const vokhost::AttributeInfo& a : vokhost::attributes(object)) {
        // The mask leaves one bit of the flags, so the test gives a plain yes or no whatever else
        // is set. An attribute the user cannot set counts as read-only.
        out.push_back({a.name, a.type, (a.flags & ATTR_SET_OPAQUE_USER) != 0});
    }
    return out;
}

// The host's message table as names and argument type names, kept in the host's order because the
// comparison goes by position. Type codes become words here because the documentation writes its
// types as words; a message without types keeps an empty list, which the difference lines call
// none.
std::vector<vokRegisteredMethod> registeredTable(const std::string& object) {
    std::vector<vokRegisteredMethod> table;
    for (const vokhost::MethodInfo& m : vokhost::methods(object)) {
        std::vector<std::string> types;
        for (const long t : m.types) {
            types.push_back(vokhost::typeName(t));
        }
        table.emplace_back(m.name, types);
    }
    return table;
}

/// The object names of the files in `dir` with the extension `ext`.
std::set<std::string> objectsIn(const fs::path& dir, const std::string& ext) {
    // A set, because a directory gives its files in no particular order and the two folders must
    // compare equal. stem() takes off only the last extension, so vok.cloud~.json gives vok.cloud~
    // with its inner dot kept.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ext) {
            names.insert(entry.path().stem().string());
        }
    }
    return names;
}

// GoogleTest's ASSERT macros need a function returning void, so this uses EXPECT and hands back
// doc even after a failed read; the caller's own checks then run on whatever doc holds.
vokDoc readOrFail(const std::string& object) {
    vokDoc doc;
    std::string error;
    EXPECT_TRUE(vokReadDoc(vokDocFile(VOK_DOC_DIR, object), doc, error)) << error;
    return doc;
}

TEST(Documentation, EveryModuleHasOneAndEveryOneHasAModule) {
    EXPECT_EQ(objectsIn(VOK_DOC_DIR, ".json"), objectsIn(VOK_EXTERNALS_DIR, ".so"))
        << "every module in " << VOK_EXTERNALS_DIR << " needs its documentation file "
        << VOK_DOC_DIR << "/<object>.json, and every file its module (doc/README.md)";
}

TEST(Documentation, AgreesWithTheRegisteredTableAndTheObject) {
    vokhost::setSearchPath({VOK_EXTERNALS_DIR});
    for (const std::string& object : objectsIn(VOK_DOC_DIR, ".json")) {
        SCOPED_TRACE(object);
        const vokDoc doc = readOrFail(object);
        EXPECT_EQ(doc.object, object);
        // A module that does not load ends the whole test, the remaining objects included, since
        // its table, inlets and outlets could not be asked for.
        ASSERT_TRUE(vokhost::load(object));
        EXPECT_EQ(vokDocDifferences(doc, registeredTable(object)), std::vector<std::string>{});
        EXPECT_EQ(vokDocAttributeDifferences(doc, registeredAttributes(object)),
                  std::vector<std::string>{});

        t_object* x = vokhost::create(object, {});
        ASSERT_NE(x, nullptr);
        // The counts are asserted because the loop runs to the host's count but indexes
        // doc.inlets: with three real inlets and two documented, i = 2 would read past the vector.
        // The outlets below are guarded the same way.
        ASSERT_EQ(vokhost::inletCount(x), static_cast<long>(doc.inlets.size()));
        for (long i = 0; i < vokhost::inletCount(x); ++i) {
            EXPECT_EQ(vokhost::assist(x, ASSIST_INLET, i), doc.inlets[i].assist) << "inlet " << i;
        }
        ASSERT_EQ(vokhost::outletCount(x), static_cast<long>(doc.outlets.size()));
        for (long i = 0; i < vokhost::outletCount(x); ++i) {
            EXPECT_EQ(vokhost::outletType(x, i), doc.outlets[i].type) << "outlet " << i;
            EXPECT_EQ(vokhost::assist(x, ASSIST_OUTLET, i), doc.outlets[i].assist)
                << "outlet " << i;
        }
        vokhost::destroy(x);
    }
}

// Faults planted in a registered table that the documentation describes.
TEST(Documentation, DifferencesNameTheMessage) {
    // Builds a documented message from a short kind: host and list set their flag and add no
    // arguments, an empty kind leaves the message bare, and any other word becomes the type of a
    // single argument. Comparing with a std::string compares the characters, where two char
    // pointers would compare addresses.
    const auto message = [](const char* name, const char* kind) {
        vokDocMessage m;
        m.name = name;
        m.host = kind == std::string("host");
        m.list = kind == std::string("list");
        if (!m.host && !m.list && *kind != 0) {
            m.arguments.resize(1);
            m.arguments[0].type = kind;
        }
        return m;
    };
    vokDoc doc;
    doc.messages = {message("dsp64", "host"), message("start", "long"), message("setbuf", "list"),
                    message("setDensity", "float"), message("info", "")};
    // The table that agrees with doc, entry by entry. Here host and list stand as an entry's only
    // type, although in doc they are flags, so the comparison has to translate them.
    const std::vector<vokRegisteredMethod> same = {{"dsp64", {"host"}},
                                                   {"start", {"long"}},
                                                   {"setbuf", {"list"}},
                                                   {"setDensity", {"float"}},
                                                   {"info", {}}};
    EXPECT_EQ(vokDocDifferences(doc, same), std::vector<std::string>{});

    struct Case {
        const char* fault;
        std::function<void(std::vector<vokRegisteredMethod>&)> plant;
        std::vector<std::string> expected;
    };
    // Positions in the lines count from 1 while the table counts from 0, so t[3] is message 4.
    // Where the names differ, that is the only line for the position: swapping start and setbuf
    // also puts long against list, yet the expected lines speak of names alone.
    const std::vector<Case> cases = {
        {"misspelt message",
         [](auto& t) { t[3].first = "setDensty"; },
         {"message 4: documented setDensity, registered setDensty"}},
        {"message missing from the documentation",
         [](auto& t) {
             // grain goes in before index 4, which pushes info from position 5 to 6. The
             // comparison goes by position and does not look for the next match, so one
             // undocumented message gives two lines: info against grain at 5, then info left over
             // at 6.
             t.insert(t.begin() + 4, {"grain", {}});
         },
         {"message 5: documented info, registered grain",
          "message 6: registered info, not documented"}},
        {"message not registered",
         [](auto& t) { t.pop_back(); },
         {"message 5: documented info, not registered"}},
        {"order",
         [](auto& t) { std::swap(t[1], t[2]); },
         {"message 2: documented start, registered setbuf",
          "message 3: documented setbuf, registered start"}},
        {"argument type",
         [](auto& t) { t[3].second = {"long"}; },
         {"message 4: setDensity documented with float, registered with long"}},
        {"argument count",
         [](auto& t) { t[4].second = {"long"}; },
         {"message 5: info documented with none, registered with long"}},
        {"host method",
         [](auto& t) { t[0].second = {}; },
         {"message 1: dsp64 documented with host, registered with none"}},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps the faults apart; changes to one shared table would add
        // up.
        std::vector<vokRegisteredMethod> table = same;
        c.plant(table);
        EXPECT_EQ(vokDocDifferences(doc, table), c.expected) << c.fault;
    }
}

TEST(Documentation, AttributeDifferencesNameTheAttribute) {
    vokDoc doc;
    doc.attributes.resize(2);
    doc.attributes[0].name = "chans";
    doc.attributes[0].type = "long";
    doc.attributes[1].name = "formants";
    doc.attributes[1].type = "long";
    doc.attributes[1].readOnly = true;
    // chans is registered as atom_long and formants as long, while both are documented as long:
    // the two spellings must count as the same type.
    const std::vector<vokRegisteredAttribute> same = {{"chans", "atom_long", false},
                                                      {"formants", "long", true}};
    EXPECT_EQ(vokDocAttributeDifferences(doc, same), std::vector<std::string>{});

    struct Case {
        const char* fault;
        std::function<void(std::vector<vokRegisteredAttribute>&)> plant;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"misspelt",
         [](auto& a) { a[0].name = "chan"; },
         {"attribute 1: documented chans, registered chan"}},
        {"not documented",
         [](auto& a) {
             // Added at the end, so nothing after it moves and one line is enough, unlike the
             // message inserted in the middle above.
             a.push_back({"interp", "long", false});
         },
         {"attribute 3: registered interp, not documented"}},
        {"not registered",
         [](auto& a) { a.pop_back(); },
         {"attribute 2: documented formants, not registered"}},
        {"type",
         [](auto& a) { a[0].type = "float64"; },
         {"attribute 1: chans documented as long, registered as float64"}},
        {"read-only",
         [](auto& a) { a[1].readOnly = false; },
         {"attribute 2: formants is settable, the documentation says otherwise"}},
    };
    for (const Case& c : cases) {
        std::vector<vokRegisteredAttribute> attributes = same;
        c.plant(attributes);
        EXPECT_EQ(vokDocAttributeDifferences(doc, attributes), c.expected) << c.fault;
    }
}

// A file the reader must refuse, with the place of the fault in the error.
TEST(Documentation, ReaderRefusesWhatTheFormatDoesNotHold) {
    const std::string message = R"({"name": "start", "tab": "basic", "digest": "Emission",
        "arguments": [{"name": "on", "type": "long", "default": "0"}], "examples": ["1"]})";
    // Wraps the messages in the rest of a valid file. extra lands after the help object, just
    // before the closing brace, so it must bring its own leading comma; that is how a second
    // digest or an unknown top-level key gets in.
    const auto file = [&](const std::string& messages, const std::string& extra) {
        return R"({"object": "x~", "digest": "d", "description": "d",
            "inlets": [{"type": "signal", "assist": "a", "digest": "d"}],
            "outlets": [], "messages": [)" +
               messages + R"(], "help": {"tabs": [], "arguments": ""})" + extra + "}";
    };
    TestFolder folder;
    vokDoc doc;
    std::string error;
    // The valid file is read first, to show that the frame itself is accepted and the refusals
    // below come from what was put into it.
    ASSERT_TRUE(vokReadDoc(folder.write("good.json", file(message, "")), doc, error)) << error;
    EXPECT_EQ(vokDocComment(doc.messages[0]), "Emission (default 0)");
    EXPECT_EQ(doc.inlets[0].defaultValue, std::nullopt);
    // The file with one of its texts replaced.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = file(message, "");
        // Only the first occurrence is replaced. If the text is not in the file, find() returns
        // npos and replace() throws std::out_of_range, so a pattern that no longer matches stops
        // the test instead of passing the file on unchanged.
        return text.replace(text.find(from), from.size(), to);
    };
    const auto tab = [&](const std::string& signal) {
        return replaced(R"("tabs": [])",
                        R"("tabs": [{"name": "basic", "text": "t", "arguments": "@live 1",
                            "signals": [)" +
                            signal + R"(], "toggles": [{"message": "freeze", "comment": "c"}]}])");
    };
    const std::string withDefault =
        replaced(R"("assist": "a")", R"("assist": "a", "default": 0.5)");
    ASSERT_TRUE(vokReadDoc(folder.write("default.json", withDefault), doc, error)) << error;
    EXPECT_EQ(doc.inlets[0].defaultValue, 0.5);
    const std::string signal =
        R"({"inlet": 1, "boxes": ["sfplay~ 1"], "load": ["open v.wav"], "play": true, "comment": "c"})";
    ASSERT_TRUE(vokReadDoc(folder.write("signal.json", tab(signal)), doc, error)) << error;
    // A symbol may carry min and max when it lists names, the numbers then standing for the names:
    // two names, drop and oldest, and a range from 0 to 1. The last case below has a min but no
    // names and is refused.
    const std::string bounded = R"({"name": "steal", "tab": "t", "digest": "d", "examples": [""],
        "arguments": [{"name": "s", "type": "symbol", "values": ["drop", "oldest"], "min": 0,
                       "max": 1, "buffer": true}]})";
    ASSERT_TRUE(vokReadDoc(folder.write("names.json", file(bounded, "")), doc, error)) << error;
    // A reference into doc, good only until the next read into doc. The checks also show that a
    // read replaces the earlier contents: messages[0] is now steal, not the start of the file
    // before.
    const vokDocValue& s = doc.messages[0].arguments[0];
    EXPECT_EQ(s.values, (std::vector<std::string>{"drop", "oldest"}));
    EXPECT_EQ(s.min, 0.0);
    EXPECT_EQ(s.max, 1.0);
    EXPECT_TRUE(s.buffer);

    // Each text is paired with a part of the error it must give. Paths in these errors count from
    // 0, as in messages[0].arguments[0], unlike the difference lines above; the inlet number
    // inside a signal counts from 1, so 0 is refused. Dropping the first character removes the
    // opening brace, which leaves text that is not JSON.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {file(message, R"(, "digest": "again")"), "duplicate key \"digest\""},
        {file(R"({"name": "start", "name": "stop", "tab": "t", "digest": "d", "examples": [""]})",
              ""),
         "duplicate key \"name\""},
        {file(message, R"(, "atributes": [])"), "atributes: unknown key"},
        {file(R"({"name": "start", "tab": "t", "examples": [""]})", ""),
         "messages[0].digest: missing"},
        {file(R"({"name": "start", "tab": "t", "digest": "d", "examples": [""],
                  "arguments": [{"name": "on", "type": "int"}]})",
              ""),
         "messages[0].arguments[0].type: \"int\" is not a known type"},
        {file(R"({"name": "start", "tab": "t", "digest": "d", "examples": [""], "list": 1})", ""),
         "messages[0].list: not true or false"},
        {file(R"({"name": "start", "tab": "t", "digest": "d", "examples": ["1"],
                  "arguments": [{"name": "on", "type": "long", "min": "0"}]})",
              ""),
         "messages[0].arguments[0].min: not a number"},
        {file(R"({"name": "start", "tab": "t", "digest": "d"})", ""),
         "messages[0].examples: a message needs at least one"},
        {file(message, "").substr(1), "parse error"},
        {file(message, R"(, "attributes": [{"name": "voices", "type": "long", "tab": "basic"}])"),
         "attributes[0].examples: a settable attribute needs at least one"},
        {replaced(R"("assist": "a")", R"("assist": "a", "default": "20")"),
         "inlets[0].default: not a number"},
        {tab(R"({"inlet": 0, "boxes": ["sig~ 1"], "comment": "c"})"),
         "help.tabs[0].signals[0].inlet: an inlet number, from 1"},
        {tab(R"({"inlet": 1, "boxes": [], "comment": "c"})"),
         "help.tabs[0].signals[0].boxes: at least one box"},
        {tab(R"({"inlet": 1, "boxes": ["sig~ 1"], "comment": "c", "plays": true})"),
         "help.tabs[0].signals[0].plays: unknown key"},
        {file(R"({"name": "start", "tab": "t", "digest": "d", "examples": [""],
                  "arguments": [{"name": "on", "type": "long", "min": 1, "max": 0}]})",
              ""),
         "messages[0].arguments[0].min: above max"},
        {file(R"({"name": "start", "tab": "t", "digest": "d", "examples": [""],
                  "arguments": [{"name": "on", "type": "long", "max": "1"}]})",
              ""),
         "messages[0].arguments[0].max: not a number"},
        {file(R"({"name": "start", "tab": "t", "digest": "d", "examples": [""],
                  "arguments": [{"name": "on", "type": "long", "values": ["on"]}]})",
              ""),
         "messages[0].arguments[0]: names (values, buffer) belong to a symbol"},
        {file(R"({"name": "set", "tab": "t", "digest": "d", "examples": [""],
                  "arguments": [{"name": "b", "type": "symbol", "buffer": true, "min": 0}]})",
              ""),
         "messages[0].arguments[0]: a symbol takes numbers only as its names' numbers"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_FALSE(vokReadDoc(folder.write("bad.json", text), doc, error)) << expected;
        // A substring search, so the error may hold more than the path and the reason.
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

} // namespace
