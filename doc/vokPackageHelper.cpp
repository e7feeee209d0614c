// The C++ side of scripts/package: what only the documentation reader, our host or the tool's
// generators know, printed as JSON for the package generator and its checks.
//   vok-package-helper doc FILE...        each documentation file, checked, with the comments
//                                         and registered types derived from it
//   vok-package-helper probe < REQUEST    registered tables, and objects made and sent messages
//                                         in our host (REQUEST and answer below)
//   vok-package-helper media GENERATOR FRAMES OUT.wav [KEY=VALUE...]
//                                         one channel of a generator as a 32-bit float WAV
#include "doc/vokDoc.h"
#include "host/include/vokhost.h"
#include "tools/vokGenerators.h"

#include <nlohmann/json.hpp>
#include <sndfile.hh>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

int fail(const std::string& text) {
    std::cerr << "vok-package-helper: " << text << '\n';
    return 1;
}

ordered_json registeredTypes(const vokDocMessage& m) {
    return ordered_json(vokDocRegisteredTypes(m));
}

/// The file as written, with "comment", "pdComment" and "types" added to each message and
/// "comment" to each creation argument and attribute.
int docCommand(const std::vector<std::string>& files) {
    ordered_json out = ordered_json::array();
    for (const std::string& file : files) {
        vokDoc doc;
        if (std::string error; !vokReadDoc(file, doc, error)) {
            return fail(error);
        }
        ordered_json j = ordered_json::parse(std::ifstream(file));
        for (std::size_t i = 0; i < doc.messages.size(); ++i) {
            ordered_json& m = j["messages"][i];
            m["comment"] = vokDocComment(doc.messages[i]);
            m["pdComment"] = vokDocComment(doc.messages[i], true);
            m["types"] = registeredTypes(doc.messages[i]);
        }
        for (std::size_t i = 0; i < doc.arguments.size(); ++i) {
            j["arguments"][i]["comment"] = vokDocValueComment(doc.arguments[i]);
        }
        for (std::size_t i = 0; i < doc.attributes.size(); ++i) {
            j["attributes"][i]["comment"] = vokDocValueComment(doc.attributes[i]);
        }
        out.push_back(j);
    }
    std::cout << out.dump(1) << '\n';
    return 0;
}

std::vector<std::string> consoleErrors() {
    std::vector<std::string> errors;
    for (const vokhost::ConsoleLine& line : vokhost::console()) {
        if (line.kind == vokhost::ConsoleLine::Kind::Error) {
            errors.push_back(line.str());
        }
    }
    vokhost::clearConsole();
    return errors;
}

/// REQUEST: {"path": [DIR...], "classes": [NAME...], "objects": [{"text": "CLASS ARGS...",
/// "messages": [LINE...]}]}. Answer: {"classes": {NAME: {"methods": [[MESSAGE, [TYPE...]]...],
/// "attributes": [[NAME, TYPE, READ-ONLY]...]} or null when it does not load}, "objects":
/// [{"created", "inlets", "outlets": [TYPE...], "channels": [COUNT per signal outlet], "errors",
/// "messages": [{"accepted": whether a
/// handler ran, "errors": [console errors]}]}]}.
int probeCommand() {
    const ordered_json request = ordered_json::parse(std::cin);
    vokhost::setSearchPath(request.value("path", std::vector<std::string>{}));
    ordered_json answer = {{"classes", ordered_json::object()}, {"objects", ordered_json::array()}};
    for (const std::string& name : request.value("classes", std::vector<std::string>{})) {
        if (!vokhost::load(name)) {
            answer["classes"][name] = nullptr;
            continue;
        }
        ordered_json table = ordered_json::array();
        for (const vokhost::MethodInfo& m : vokhost::methods(name)) {
            std::vector<std::string> types;
            for (const long t : m.types) {
                types.push_back(vokhost::typeName(t));
            }
            table.push_back({m.name, types});
        }
        ordered_json attributes = ordered_json::array();
        for (const vokhost::AttributeInfo& a : vokhost::attributes(name)) {
            attributes.push_back({a.name, a.type, (a.flags & ATTR_SET_OPAQUE_USER) != 0});
        }
        answer["classes"][name] = {{"methods", table}, {"attributes", attributes}};
    }
    vokhost::clearConsole();
    for (const ordered_json& object : request.value("objects", ordered_json::array())) {
        ordered_json made = {{"created", false}};
        t_object* x = vokhost::create(object.at("text").get<std::string>());
        made["errors"] = consoleErrors();
        if (x != nullptr) {
            made["created"] = true;
            made["inlets"] = vokhost::inletCount(x);
            ordered_json outlets = ordered_json::array();
            for (long i = 0; i < vokhost::outletCount(x); ++i) {
                outlets.push_back(vokhost::outletType(x, i));
            }
            made["outlets"] = outlets;
            // The channels of each signal outlet, as the chain compiled with the object alone
            // counts them.
            vokhost::compile();
            ordered_json channels = ordered_json::array();
            for (long k = 0; vokhost::outputChannels(x, k) > 0; ++k) {
                channels.push_back(vokhost::outputChannels(x, k));
            }
            made["channels"] = channels;
            ordered_json sent = ordered_json::array();
            for (const std::string& line : object.value("messages", std::vector<std::string>{})) {
                const bool accepted = vokhost::send(x, line);
                sent.push_back({{"accepted", accepted}, {"errors", consoleErrors()}});
            }
            made["messages"] = sent;
            vokhost::destroy(x);
        }
        answer["objects"].push_back(made);
    }
    std::cout << answer.dump(1) << '\n';
    return 0;
}

int mediaCommand(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        return fail("media GENERATOR FRAMES OUT.wav [KEY=VALUE...]");
    }
    const std::vector<std::string> parameters(args.begin() + 3, args.end());
    constexpr double kRate = 48000.0;
    voktool::BufferData data;
    std::string error;
    if (!voktool::generate(args[0], std::stoll(args[1]), 1, parameters, kRate, data, error)) {
        return fail(error);
    }
    SndfileHandle file(args[2], SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1,
                       static_cast<int>(data.sampleRate));
    if (file.error() != 0 ||
        file.writef(data.samples.data(), data.frames) != static_cast<sf_count_t>(data.frames)) {
        return fail(args[2] + ": " + file.strError());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "doc") {
            return docCommand({args.begin() + 1, args.end()});
        }
        if (!args.empty() && args[0] == "probe") {
            return probeCommand();
        }
        if (!args.empty() && args[0] == "media") {
            return mediaCommand({args.begin() + 1, args.end()});
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return fail("doc FILE... | probe < REQUEST | media GENERATOR FRAMES OUT.wav [KEY=VALUE...]");
}
