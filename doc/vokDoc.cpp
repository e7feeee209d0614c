// Reading an object's documentation source with nlohmann-json, strictly: a duplicate or
// unknown key, a missing field or a field of the wrong type is an error that names its place.
#include "doc/vokDoc.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

using nlohmann::json;

/// A documentation error at a place in the file ("messages[5].arguments[0].type").
struct DocError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Parses JSON text, refusing a key that appears twice in one object.
json parseStrict(const std::string& text) {
    std::vector<std::set<std::string>> keys; // the keys seen so far in each open object
    // A set is pushed when an object opens and popped when it closes, so the back of the stack
    // belongs to the innermost open object. The same key may therefore occur in siblings or in a
    // nested object: two messages can each have a "name". Without this check the parser would keep
    // just one of the duplicate values and say nothing.
    const json::parser_callback_t refuseDuplicates = [&keys](int, json::parse_event_t event,
                                                             json& parsed) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            keys.pop_back();
        } else if (event == json::parse_event_t::key &&
                   !keys.back().insert(parsed.get<std::string>()).second) {
            throw DocError("duplicate key \"" + parsed.get<std::string>() + "\"");
        }
        // True keeps the parsed element; false would drop it from the result.
        return true;
    };
    // Malformed JSON throws the library's own exception, not a DocError; vokReadDoc catches both.
    return json::parse(text, refuseDuplicates);
}

/// One JSON object of the file, read field by field; `done` refuses the keys not read.
class Fields {
public:
    // Keeps a reference to the value, not a copy, so the parsed document must outlive this reader.
    // The place is the prefix of its error messages.
    Fields(const json& value, std::string place) : value_(value), place_(std::move(place)) {
        if (!value_.is_object()) {
            throw DocError(place_ + ": not an object");
        }
    }

    // An absent optional text and an empty one both come back empty, and callers take empty to
    // mean not given. `required` demands only that the key is present.
    std::string text(const char* key, bool required = false) {
        const json* v = find(key, required);
        if (v == nullptr) {
            return {};
        }
        if (!v->is_string()) {
            throw DocError(at(key) + ": not a string");
        }
        return v->get<std::string>();
    }

    // Absent means false. A present value must be a JSON boolean, so 0, 1 or "true" is refused.
    bool flag(const char* key) {
        const json* v = find(key, false);
        if (v != nullptr && !v->is_boolean()) {
            throw DocError(at(key) + ": not true or false");
        }
        return v != nullptr && v->get<bool>();
    }

    // Returns an optional so that a bound of 0 differs from no bound. Integers are accepted and
    // converted to double.
    std::optional<double> number(const char* key) {
        const json* v = find(key, false);
        if (v != nullptr && !v->is_number()) {
            throw DocError(at(key) + ": not a number");
        }
        return v != nullptr ? std::optional<double>(v->get<double>()) : std::nullopt;
    }

    // An absent key and an empty array both give an empty list. A wrong element is named by its
    // own index, as in "messages[5].examples[0]".
    std::vector<std::string> texts(const char* key) {
        std::vector<std::string> out;
        each(key, false, [&](const json& item, const std::string& place) {
            if (!item.is_string()) {
                throw DocError(place + ": not a string");
            }
            out.push_back(item.get<std::string>());
        });
        return out;
    }

    /// Calls `read(item, place)` for each element of the array `key`.
    template <typename Read> void each(const char* key, bool required, Read read) {
        // `required` asks for the key, not for elements: an empty array passes and `read` is never
        // called. A caller that needs at least one element must test for it afterwards, as readDoc
        // does for the inlets.
        const json* v = find(key, required);
        if (v == nullptr) {
            return;
        }
        if (!v->is_array()) {
            throw DocError(at(key) + ": not an array");
        }
        for (std::size_t i = 0; i < v->size(); ++i) {
            read((*v)[i], at(key) + "[" + std::to_string(i) + "]");
        }
    }

    /// The nested object `key`, or null when absent.
    const json* object(const char* key) { return find(key, false); }

    // The root has an empty place, so its keys stand alone ("tags"), while nested ones are joined
    // with a dot ("messages[2].name").
    std::string at(const char* key) const { return place_.empty() ? key : place_ + "." + key; }

    // Call this after the last field has been asked for, since any key not yet looked up counts as
    // unknown. A misspelt required key is therefore reported as the missing field, because that
    // lookup throws first.
    void done() const {
        for (const auto& item : value_.items()) {
            if (!read_.contains(item.key())) {
                throw DocError(at(item.key().c_str()) + ": unknown key");
            }
        }
    }

private:
    const json* find(const char* key, bool required) {
        // Recorded before the lookup, so asking for a key is what makes it known to `done`,
        // whatever the lookup finds.
        read_.insert(key);
        // A JSON null counts as present, so it fails the caller's type test instead of passing for
        // an absent field.
        const auto it = value_.find(key);
        if (it == value_.end()) {
            if (required) {
                throw DocError(at(key) + ": missing");
            }
            return nullptr;
        }
        return &*it;
    }

    const json& value_;
    std::string place_;
    std::set<std::string> read_;
};

void requireOneOf(const std::string& value, std::initializer_list<const char*> allowed,
                  const std::string& place) {
    for (const char* a : allowed) {
        if (value == a) {
            return;
        }
    }
    throw DocError(place + ": \"" + value + "\" is not a known type");
}

// Reads both arguments and attributes. Only an attribute has "readonly", "tab" and "examples"
// looked up, so on an argument these keys are refused by `done` as unknown. A new field must be
// read here before `done`, or files that use it will be rejected.
vokDocValue readValue(const json& item, const std::string& place, bool attribute) {
    Fields f(item, place);
    vokDocValue v;
    v.name = f.text("name", true);
    v.type = f.text("type", true);
    if (attribute) {
        requireOneOf(v.type, {"long", "float", "symbol", "list"}, f.at("type"));
        v.readOnly = f.flag("readonly");
        v.tab = f.text("tab");
        v.examples = f.texts("examples");
        if (v.readOnly && !v.examples.empty()) {
            throw DocError(place + ".examples: a read-only attribute is set at creation only");
        }
        // The reverse is allowed: a tab without examples passes.
        if (!v.examples.empty() && v.tab.empty()) {
            throw DocError(place +
                           ".tab: an attribute with examples needs the tab that shows them");
        }
    } else {
        // An argument is a single value, so "list" is not among its types; a message taking a
        // whole list says so with its own "list" flag.
        requireOneOf(v.type, {"long", "float", "symbol"}, f.at("type"));
    }
    v.optional = f.flag("optional");
    v.units = f.text("units");
    v.range = f.text("range");
    v.min = f.number("min");
    v.max = f.number("max");
    v.values = f.texts("values");
    v.buffer = f.flag("buffer");
    v.defaultValue = f.text("default");
    v.digest = f.text("digest");
    v.description = f.text("description");
    f.done();
    return v;
}

vokDocPort readPort(const json& item, const std::string& place) {
    Fields f(item, place);
    vokDocPort p;
    p.type = f.text("type", true);
    p.assist = f.text("assist", true);
    p.digest = f.text("digest", true);
    p.description = f.text("description");
    p.control = f.flag("control");
    f.done();
    return p;
}

vokDocMessage readMessage(const json& item, const std::string& place) {
    Fields f(item, place);
    vokDocMessage m;
    m.name = f.text("name", true);
    // Read early because `m.host` decides below whether the tab is required.
    m.host = f.flag("host");
    m.list = f.flag("list");
    m.digest = f.text("digest", true);
    m.description = f.text("description");
    f.each("arguments", false, [&](const json& a, const std::string& p) {
        m.arguments.push_back(readValue(a, p, false));
    });
    m.refusal = f.text("refusal");
    m.tab = f.text("tab", !m.host);
    m.examples = f.texts("examples");
    m.refused = f.texts("refused");
    // The nested object gets its own reader and its own `done`, so unknown keys inside it are
    // refused too. Without it pdComment stays empty, and vokDocComment falls back to the digest.
    if (const json* pd = f.object("pd")) {
        Fields p(*pd, f.at("pd"));
        m.pdComment = p.text("comment", true);
        p.done();
    }
    f.done();
    // These rules span several fields, so they are tested once all have been read. A host method
    // may still name a tab; it is just not required to.
    if (m.host && (!m.arguments.empty() || !m.examples.empty() || m.list)) {
        throw DocError(place + ": a host method has no arguments and no examples");
    }
    // Entries under "refused" do not count as examples here.
    if (!m.host && m.examples.empty()) {
        throw DocError(place + ".examples: a message needs at least one for its help patcher");
    }
    return m;
}

/// The help section is read by the package generator; here only its shape is checked.
void checkHelp(const json& help, const std::string& place) {
    // The values are read and dropped: each call checks the type and marks the key as known, so
    // that `done` can refuse the rest. A key the generator starts to use must be added here as
    // well.
    Fields f(help, place);
    f.each("tabs", true, [](const json& t, const std::string& p) {
        Fields tab(t, p);
        tab.text("name", true);
        tab.text("text", true);
        tab.done();
    });
    // In the help section "arguments" is one text, unlike the arrays of that name in the document
    // root and in messages.
    f.text("arguments", true);
    f.each("buffers", false, [](const json& b, const std::string& p) {
        Fields buffer(b, p);
        buffer.text("name", true);
        buffer.text("media", true);
        buffer.text("comment", true);
        buffer.done();
    });
    f.texts("load");
    f.done();
}

vokDoc readDoc(const json& root) {
    // The empty place makes errors at the top level start with the bare key.
    Fields f(root, "");
    vokDoc d;
    d.object = f.text("object", true);
    d.digest = f.text("digest", true);
    d.description = f.text("description", true);
    d.discussion = f.text("discussion");
    d.tags = f.texts("tags");
    d.seeAlso = f.texts("seealso");
    f.each("arguments", false, [&](const json& a, const std::string& p) {
        d.arguments.push_back(readValue(a, p, false));
    });
    f.each("inlets", true,
           [&](const json& a, const std::string& p) { d.inlets.push_back(readPort(a, p)); });
    f.each("outlets", true,
           [&](const json& a, const std::string& p) { d.outlets.push_back(readPort(a, p)); });
    f.each("attributes", false, [&](const json& a, const std::string& p) {
        d.attributes.push_back(readValue(a, p, true));
    });
    f.each("messages", true,
           [&](const json& a, const std::string& p) { d.messages.push_back(readMessage(a, p)); });
    // `object` has no required form, so absence is tested here, with the same wording that `find`
    // uses.
    const json* help = f.object("help");
    if (help == nullptr) {
        throw DocError("help: missing");
    }
    checkHelp(*help, "help");
    f.done();
    // An empty "inlets" array satisfies the required lookup, so it is caught here. Empty "outlets"
    // and "messages" arrays are accepted.
    if (d.inlets.empty()) {
        throw DocError("inlets: every object has its left inlet");
    }
    return d;
}

} // namespace

// `doc` is assigned only after the whole file has been read and checked, so a failure leaves it as
// it was and sets `error`. On success `error` is not touched, so callers should go by the return
// value.
bool vokReadDoc(const std::filesystem::path& file, vokDoc& doc, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    // An empty file yields empty text, which the parser then rejects as invalid JSON, so it needs
    // no test of its own.
    text << in.rdbuf();
    try {
        doc = readDoc(parseStrict(text.str()));
        return true;
    } catch (const DocError& e) {
        // The two handlers are needed because DocError does not derive from the library's
        // exception class. Other exceptions, such as a failed allocation, pass through to the
        // caller.
        error = file.string() + ": " + e.what();
    } catch (const nlohmann::json::exception& e) {
        error = file.string() + ": " + e.what();
    }
    return false;
}

std::filesystem::path vokDocFile(const std::filesystem::path& folder,
                                 const std::string& objectName) {
    return folder / (objectName + ".json");
}

std::vector<std::string> vokDocRegisteredTypes(const vokDocMessage& message) {
    // The order of the tests matters: the flags win over the arguments. A message marked as a list
    // may still document arguments, yet it is registered with the single type "list". With neither
    // flag, each argument gives one type in order, and no arguments give an empty list.
    if (message.host) {
        return {"host"};
    }
    if (message.list) {
        return {"list"};
    }
    std::vector<std::string> types;
    for (const vokDocValue& a : message.arguments) {
        types.push_back(a.type);
    }
    return types;
}

namespace {

std::string typesText(const std::vector<std::string>& types) {
    // Keeps the sentence in a difference readable when one side takes no arguments.
    if (types.empty()) {
        return "none";
    }
    std::string text;
    for (const std::string& t : types) {
        text += (text.empty() ? "" : " ") + t;
    }
    return text;
}

} // namespace

std::vector<std::string> vokDocDifferences(const vokDoc& doc,
                                           const std::vector<vokRegisteredMethod>& table) {
    std::vector<std::string> out;
    // Entries are compared by position, so order counts and one insertion shifts all that follow.
    // With a, b documented and a, x, b registered, message 2 reads "documented b, registered x"
    // and message 3 "registered b, not documented". The longer length is used so that the surplus
    // on either side is reported.
    const std::size_t n = std::max(doc.messages.size(), table.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Counted from 1, whereas the places in reading errors count from 0.
        const std::string place = "message " + std::to_string(i + 1) + ": ";
        if (i >= doc.messages.size()) {
            out.push_back(place + "registered " + table[i].first + ", not documented");
            continue;
        }
        const vokDocMessage& m = doc.messages[i];
        if (i >= table.size()) {
            out.push_back(place + "documented " + m.name + ", not registered");
            continue;
        }
        if (m.name != table[i].first) {
            out.push_back(place + "documented " + m.name + ", registered " + table[i].first);
            // Under different names the types belong to different methods, so comparing them would
            // only add noise.
            continue;
        }
        const std::vector<std::string> types = vokDocRegisteredTypes(m);
        // The types must agree in number and in order.
        if (types != table[i].second) {
            out.push_back(place + m.name + " documented with " + typesText(types) +
                          ", registered with " + typesText(table[i].second));
        }
    }
    return out;
}

namespace {

/// The documentation's type that a registered attribute type stands for.
std::string attributeKind(const std::string& type) {
    // Several registered storage types fold into one documented type, so "char" and "atom_long"
    // both match "long". A type not listed, such as "symbol", is returned unchanged and must match
    // the documentation literally.
    if (type == "char" || type == "long" || type == "atom_long" || type == "int32") {
        return "long";
    }
    if (type == "float32" || type == "float64") {
        return "float";
    }
    if (type == "atom") {
        return "list";
    }
    return type;
}

} // namespace

std::vector<std::string>
vokDocAttributeDifferences(const vokDoc& doc,
                           const std::vector<vokRegisteredAttribute>& attributes) {
    std::vector<std::string> out;
    // As for messages, the comparison is by position. The chain reports at most one difference per
    // position: presence first, then name, type and finally read-only state, so mending one may
    // reveal the next.
    const std::size_t n = std::max(doc.attributes.size(), attributes.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string place = "attribute " + std::to_string(i + 1) + ": ";
        if (i >= doc.attributes.size()) {
            out.push_back(place + "registered " + attributes[i].name + ", not documented");
        } else if (i >= attributes.size()) {
            out.push_back(place + "documented " + doc.attributes[i].name + ", not registered");
        } else if (doc.attributes[i].name != attributes[i].name) {
            out.push_back(place + "documented " + doc.attributes[i].name + ", registered " +
                          attributes[i].name);
        } else if (doc.attributes[i].type != attributeKind(attributes[i].type)) {
            // Shows the registered type as it stands, not the kind it was compared by.
            out.push_back(place + attributes[i].name + " documented as " + doc.attributes[i].type +
                          ", registered as " + attributes[i].type);
        } else if (doc.attributes[i].readOnly != attributes[i].readOnly) {
            out.push_back(place + attributes[i].name +
                          (attributes[i].readOnly ? " is read-only" : " is settable") +
                          ", the documentation says otherwise");
        }
    }
    return out;
}

namespace {

std::string withDetails(const std::string& text, const vokDocValue& v, bool flags) {
    std::string details;
    // The order here is the order in the text, and empty parts are skipped. Units "ms", range "1
    // to 500" and default "85" turn "Grain length" into "Grain length (ms, 1 to 500, default 85)";
    // with no parts the text comes back without brackets.
    const std::string parts[] = {v.units, v.range,
                                 v.defaultValue.empty() ? "" : "default " + v.defaultValue,
                                 flags && v.optional ? "optional" : "",
                                 flags && v.readOnly ? "read-only after creation" : ""};
    for (const std::string& part : parts) {
        if (!part.empty()) {
            details += (details.empty() ? "" : ", ") + part;
        }
    }
    return details.empty() ? text : text + " (" + details + ")";
}

} // namespace

std::string vokDocValueComment(const vokDocValue& value) {
    return withDetails(value.digest, value, true);
}

std::string vokDocComment(const vokDocMessage& message, bool pd) {
    // The Pd comment replaces the whole text, so no units, range or default are added to it.
    if (pd && !message.pdComment.empty()) {
        return message.pdComment;
    }
    // With several arguments the details would not show which one they describe, and with none
    // there are no details, so the digest stands alone.
    if (message.arguments.size() != 1) {
        return message.digest;
    }
    // The text is the message's digest, and only the details come from its one argument. The flags
    // are off, so "optional" is not shown here, unlike in vokDocValueComment.
    return withDetails(message.digest, message.arguments.front(), false);
}
