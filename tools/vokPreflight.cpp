// Creation attributes and buffer names against a class's documentation.
#include "tools/vokPreflight.h"

#include <algorithm>
#include <utility>

namespace voktool {

namespace {

/// An @attribute of the creation arguments and the values after it.
struct AttributeWords {
    std::string name; ///< without its @
    std::vector<Atom> values;
};

// Numbers are never attribute words, and a lone "@" is one with an empty name.
bool isAttributeWord(const Atom& a) {
    const auto* s = std::get_if<std::string>(&a);
    return s != nullptr && s->starts_with("@");
}

/// The plain words before the first @attribute, and each @attribute with its values.
std::pair<std::vector<Atom>, std::vector<AttributeWords>> split(const std::vector<Atom>& args) {
    std::vector<Atom> plain;
    std::vector<AttributeWords> attributes;
    for (const Atom& a : args) {
        if (isAttributeWord(a)) {
            attributes.push_back({std::get<std::string>(a).substr(1), {}});
        } else if (attributes.empty()) {
            plain.push_back(a);
        } else {
            attributes.back().values.push_back(a);
        }
    }
    return {std::move(plain), std::move(attributes)};
}

// Null means either that the class has no documentation or that the documentation leaves this
// attribute out; callers treat both alike. The pointer leads into `facts.doc`, so it must not
// outlive `facts`.
const vokDocValue* documentedAttribute(const ClassFacts& facts, const std::string& name) {
    if (!facts.doc) {
        return nullptr;
    }
    for (const vokDocValue& v : facts.doc->attributes) {
        if (v.name == name) {
            return &v;
        }
    }
    return nullptr;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three names read "a, b or c", two read "a or b", and one stands alone.
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

/// The documented range as a user reads it: its prose, else its bounds.
std::string rangeText(const vokDocValue& v) {
    if (!v.range.empty()) {
        return v.range;
    }
    const auto number = [](double x) { return atomText(Atom{x}); };
    if (v.min && v.max) {
        return number(*v.min) + " to " + number(*v.max);
    }
    // At least one bound must be set here, since `max` is dereferenced when `min` is missing.
    // valueProblem keeps to this by calling only after a bound was exceeded.
    return v.min ? number(*v.min) + " and up" : "up to " + number(*v.max);
}

/// What is wrong with `value` for the documented attribute `v`, or empty.
std::string valueProblem(const std::string& at, const vokDocValue& v, const Atom& value) {
    const bool number = !std::holds_alternative<std::string>(value);
    // A symbol attribute with a documented bound takes both names and numbers, so a number is
    // refused only when the type is symbol and neither bound is given.
    const bool takesNumbers = v.type != "symbol" || v.min || v.max;
    if (number && !takesNumbers) {
        return at + " needs a name (" + listed(v.values) + "), not the number " + atomText(value);
    }
    if (!number && v.type != "symbol") {
        return at + " needs a number, not the word '" + shownWord(atomText(value)) + "'";
    }
    if (number) {
        const double x = std::holds_alternative<double>(value)
                             ? std::get<double>(value)
                             : static_cast<double>(std::get<std::int64_t>(value));
        // Both bounds are inclusive and a missing one does not limit: with 0 to 1 documented, 1
        // passes and 1.5 is reported.
        if ((v.min && x < *v.min) || (v.max && x > *v.max)) {
            return at + " " + atomText(value) + " is out of range (" + rangeText(v) + ")";
        }
        return "";
    }
    // Numbers have returned by now, so the value is certainly a string and std::get cannot throw.
    const std::string& name = std::get<std::string>(value);
    // Any word passes where a buffer is taken, because it may name a buffer rather than a
    // built-in, and where no names are documented there is nothing to compare with.
    if (v.buffer || v.values.empty() ||
        std::find(v.values.begin(), v.values.end(), name) != v.values.end()) {
        return "";
    }
    const std::string near = closestWord(v.values, name);
    return at + " '" + shownWord(name) + "' is not one of " + listed(v.values) +
           (near.empty() ? "" : " (did you mean " + near + "?)");
}

/// A word given to a documented value: a buffer name unless it is a built-in there.
void bufferWord(const vokDocValue& v, const Atom& word, std::vector<BufferName>& out) {
    const auto* name = std::get_if<std::string>(&word);
    // Numbers are skipped, and so are words in places that take no buffer. A word matching a
    // built-in exactly means that built-in, so it is not reported as a buffer.
    if (name == nullptr || !v.buffer ||
        std::find(v.values.begin(), v.values.end(), *name) != v.values.end()) {
        return;
    }
    // The nearest built-in travels with the name, so that a misspelt built-in, which looks like a
    // buffer name here, can still be explained to the user.
    out.push_back({*name, closestWord(v.values, *name)});
}

} // namespace

std::vector<std::string> attributeProblems(const ObjectStatement& o, const ClassFacts& facts) {
    std::vector<std::string> problems;
    for (const AttributeWords& a : split(o.arguments).second) {
        const std::string at = "@" + shownWord(a.name);
        // Existence is judged by the loaded class's own attribute list, not its documentation, so
        // this check works for undocumented classes too.
        if (std::find(facts.attributes.begin(), facts.attributes.end(), a.name) ==
            facts.attributes.end()) {
            const std::string near = closestWord(facts.attributes, a.name);
            problems.push_back(shownWord(o.className) + " has no attribute " + at +
                               (near.empty() ? "" : " (did you mean @" + near + "?)"));
            continue;
        }
        if (a.values.empty()) {
            problems.push_back(at + " needs a value");
            continue;
        }
        const vokDocValue* v = documentedAttribute(facts, a.name);
        // The class has the attribute but nothing documents its type or range, so any values are
        // accepted.
        if (v == nullptr) {
            continue;
        }
        if (v->type != "list" && a.values.size() > 1) {
            problems.push_back(at + " takes one value, not " + std::to_string(a.values.size()));
            continue;
        }
        for (const Atom& value : a.values) {
            if (std::string problem = valueProblem(at, *v, value); !problem.empty()) {
                problems.push_back(std::move(problem));
                // One line per attribute is enough: a list with two bad values reports just the
                // first.
                break;
            }
        }
    }
    return problems;
}

std::vector<BufferName> creationBufferNames(const ObjectStatement& o, const ClassFacts& facts) {
    std::vector<BufferName> out;
    const auto [plain, attributes] = split(o.arguments);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Without documentation no place is known to be for a buffer, so every plain string counts
        // and has no near name. The attribute loop below then adds nothing, as documentedAttribute
        // returns null.
        if (!facts.doc) {
            if (const auto* name = std::get_if<std::string>(&plain[i])) {
                out.push_back({*name, ""});
            }
        } else if (i < facts.doc->arguments.size()) {
            // Plain words match documented arguments by position; words beyond the last documented
            // one are ignored.
            bufferWord(facts.doc->arguments[i], plain[i], out);
        }
    }
    for (const AttributeWords& a : attributes) {
        if (const vokDocValue* v = documentedAttribute(facts, a.name)) {
            for (const Atom& value : a.values) {
                bufferWord(*v, value, out);
            }
        }
    }
    return out;
}

std::vector<BufferName> messageBufferNames(const MessageStatement& m, const ClassFacts& facts) {
    std::vector<BufferName> out;
    if (facts.doc) {
        for (const vokDocMessage& d : facts.doc->messages) {
            if (d.name == m.selector) {
                // Stops at the shorter list, so missing arguments and surplus ones are both
                // harmless.
                for (std::size_t i = 0; i < m.arguments.size() && i < d.arguments.size(); ++i) {
                    bufferWord(d.arguments[i], m.arguments[i], out);
                }
                // The first documented message of that name settles the answer even when it yields
                // no buffers; going on could count its words again as attribute values or by
                // signature.
                return out;
            }
        }
        // A selector that is no documented message may be an attribute set by message, and then
        // each argument is judged as a value of that attribute.
        if (const vokDocValue* v = documentedAttribute(facts, m.selector)) {
            for (const Atom& value : m.arguments) {
                bufferWord(*v, value, out);
            }
            return out;
        }
    }
    // Reached when there is no documentation or it does not know the selector; the class's method
    // signatures are then what decides, and no near names are offered.
    for (std::string& name : bufferNames(facts.methods, m.selector, m.arguments)) {
        out.push_back({std::move(name), ""});
    }
    return out;
}

} // namespace voktool
