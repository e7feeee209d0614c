// An object's documentation source (doc/objects/<object>.json): its messages with their
// arguments, units, ranges and defaults, its creation arguments, inlets, outlets and attributes.
// The reference page, the help patchers, `vok describe` and the Pd help texts come from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// A creation argument, a message argument or an attribute.
struct vokDocValue {
    std::string name;
    std::string type;                  ///< "long", "float" or "symbol" (attributes: also "list")
    bool optional = false;             ///< may be left out
    std::string units;                 ///< "ms", "Hz", "semitones", ... or empty
    std::string range;                 ///< accepted values, as a user reads them
    std::optional<double> min;         ///< the least number taken, inclusive, if any
    std::optional<double> max;         ///< the greatest number taken, inclusive, if any
    std::vector<std::string> values;   ///< the names a symbol takes
    bool buffer = false;               ///< a symbol that also takes any buffer~ name
    std::string defaultValue;          ///< the value before any message
    std::string digest;                ///< one line
    std::string description;           ///< a paragraph, or empty
    bool readOnly = false;             ///< attributes only: set at creation, then read only
    std::string tab;                   ///< attributes only: the help patcher's tab that shows it
    std::vector<std::string> examples; ///< attributes only: values for the help's message boxes
};

/// A message of the object, in the order the object registers it.
struct vokDocMessage {
    std::string name;
    bool host = false; ///< sent by the host only (dsp64, notify, assist, dblclick)
    bool list = false; ///< registered as a list of any atoms; `arguments` say what it holds
    std::vector<vokDocValue> arguments;
    std::string digest;
    std::string description;
    std::string refusal;               ///< the console text for refused values, or empty
    std::string tab;                   ///< the help patcher's tab that shows it
    std::vector<std::string> examples; ///< argument texts of the help's message boxes
    std::vector<std::string> refused;  ///< argument texts shown as refused
    std::string pdComment; ///< the Pd help's comment where Pd says something else, or empty
};

/// An inlet or an outlet.
struct vokDocPort {
    std::string type;   ///< "signal", "signal/float", "int", "list", "multichannelsignal", ...
    std::string assist; ///< the object's own help text, as "assist" writes it
    std::string digest;
    std::string description;
    /// Signal outlets: a control signal (a trigger, a phase), which `vok render` leaves out of
    /// its default mix.
    bool control = false;
};

struct vokDoc {
    std::string object;
    std::string digest;
    std::string description;
    std::string discussion;
    std::vector<std::string> tags;
    std::vector<std::string> seeAlso;
    std::vector<vokDocValue> arguments;
    std::vector<vokDocPort> inlets;
    std::vector<vokDocPort> outlets;
    std::vector<vokDocValue> attributes;
    std::vector<vokDocMessage> messages;
};

/// Reads and checks a documentation file: strict JSON (duplicate keys refused), every key known,
/// every required field present with its type. Returns false and sets `error` ("file: what").
bool vokReadDoc(const std::filesystem::path& file, vokDoc& doc, std::string& error);

/// The documentation file of `objectName` in `folder`: "<folder>/<objectName>.json".
std::filesystem::path vokDocFile(const std::filesystem::path& folder,
                                 const std::string& objectName);

/// The argument types the object registers for a message, as the host names them: "host" for a
/// host method, "list" for a list, else one "long", "float" or "symbol" per argument.
std::vector<std::string> vokDocRegisteredTypes(const vokDocMessage& message);

/// A registered method: its name and its argument types as the host names them.
using vokRegisteredMethod = std::pair<std::string, std::vector<std::string>>;

/// Every difference between the documented messages and the registered table, in table order,
/// one line each ("message 5: documented setDensity, registered setDensty"); empty when they
/// agree in every message, its position and its argument types.
std::vector<std::string> vokDocDifferences(const vokDoc& doc,
                                           const std::vector<vokRegisteredMethod>& table);

/// A value's digest, then its units, range and default, whether it is optional and read-only,
/// in parentheses ("Buffer of the sample (optional)").
std::string vokDocValueComment(const vokDocValue& value);

/// A registered attribute: its name, its type as the host names it ("long", "float64", ...)
/// and whether messages may set it.
struct vokRegisteredAttribute {
    std::string name;
    std::string type;
    bool readOnly = false;
};

/// Every difference between the documented attributes and the registered ones, in order, one
/// line each; empty when they agree in name, position, kind of type (long: char, long,
/// atom_long, int32; float: float32, float64; symbol; list: atom) and read-only.
std::vector<std::string>
vokDocAttributeDifferences(const vokDoc& doc,
                           const std::vector<vokRegisteredAttribute>& attributes);

/// The one-line help comment of a message: its digest, then its argument's units, range and
/// default in parentheses ("Grain length (ms, 0 and up, default 85)"). `pd` takes the Pd
/// comment where one is given.
std::string vokDocComment(const vokDocMessage& message, bool pd = false);
