// Message checks against a class's registered messages, following the host's dispatch rules.
#include "tools/vokMessageCheck.h"

#include "host/include/max/ext_mess.h"

#include <algorithm>
#include <cctype>

namespace voktool {

namespace {

// Decides whether a scripted message would reach a registered handler, and words the refusal when
// it would not. checkMessage() looks the selector up with find(), which returns the first exact
// match as a pointer into the caller's vector, or null, and then compares the arguments with the
// signature. For an unknown selector, closest() keeps the names a script may send and
// closestWord() ranks them by edit distance. bufferNames() uses the same lookup to pick out the
// words that name buffers.
const MethodSignature* find(const std::vector<MethodSignature>& methods, const std::string& name) {
    const auto it = std::find_if(methods.begin(), methods.end(),
                                 [&](const MethodSignature& m) { return m.name == name; });
    return it == methods.end() ? nullptr : &*it;
}

// Edits (insertions, deletions, substitutions, case ignored) from `a` to `b`.
std::size_t distance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough: after pass i, row[j] is the cost of turning the first i
    // letters of `a` into the first j of `b`. It starts as the cost of inserting j letters.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous pass's value at j - 1, which the row has already overwritten by the
        // time a substitution needs it.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // tolower is undefined for negative values, which a plain char may hold, hence the
            // casts.
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // Deletion, insertion, then substitution, which is free when the letters match.
            // Swapped letters cost two: "flaot" is 2 from "float".
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + !same});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// The closest message a user may send, if one is close enough to be the one meant.
std::string closest(const std::vector<MethodSignature>& methods, const std::string& name) {
    std::vector<std::string> names;
    for (const MethodSignature& m : methods) {
        // Names that checkMessage() would refuse anyway are not suggested. The empty test guards
        // types[0].
        if (!m.readOnly && (m.types.empty() || m.types[0] != A_CANT)) {
            names.push_back(m.name);
        }
    }
    return closestWord(names, name);
}

std::string quoted(const Atom& a) {
    if (std::holds_alternative<std::string>(a)) {
        return "the word '" + shownWord(std::get<std::string>(a)) + "'";
    }
    return "the number " + atomText(a);
}

} // namespace

std::string closestWord(const std::vector<std::string>& words, const std::string& word) {
    std::string best;
    // One more than the largest distance accepted. The strict comparison below keeps the earlier
    // word on a tie.
    std::size_t bestDistance = 3;
    for (const std::string& w : words) {
        if (const std::size_t d = distance(word, w); d < bestDistance) {
            best = w;
            bestDistance = d;
        }
    }
    return best;
}

std::string checkMessage(const std::vector<MethodSignature>& methods, const std::string& className,
                         const std::string& selector, const std::vector<Atom>& arguments) {
    const MethodSignature* m = find(methods, selector);
    // A number reaches the other number method when its own is missing.
    if (m == nullptr && (selector == "int" || selector == "float")) {
        m = find(methods, selector == "int" ? "float" : "int");
    }
    if (m == nullptr) {
        const std::string near = closest(methods, selector);
        return shownWord(className) + " has no message '" + shownWord(selector) + "'" +
               (near.empty() ? "" : " (did you mean " + near + "?)");
    }
    if (m->readOnly) {
        return shownWord(selector) + " is read-only";
    }
    // Has to come before types[0] is read.
    if (m->types.empty()) {
        return arguments.empty() ? "" : shownWord(selector) + " takes no arguments";
    }
    const long type = m->types[0];
    if (type == A_CANT) {
        return shownWord(selector) + " is sent by the host only, not by a script";
    }
    // Takes any number and kind of arguments, none included, so nothing is left to check.
    if (type == A_GIMME) {
        return "";
    }
    if (arguments.size() != 1) {
        return shownWord(selector) + " takes one argument, not " + std::to_string(arguments.size());
    }
    // An atom that is not a word counts as a number, so whole and fractional values pass alike for
    // a numeric type.
    const bool number = !std::holds_alternative<std::string>(arguments[0]);
    if (type == A_SYM && number) {
        return shownWord(selector) + " needs a word (a buffer name), not " + quoted(arguments[0]);
    }
    if (type != A_SYM && !number) {
        return shownWord(selector) + " needs a number, not " + quoted(arguments[0]);
    }
    return "";
}

std::vector<std::string> bufferNames(const std::vector<MethodSignature>& methods,
                                     const std::string& selector,
                                     const std::vector<Atom>& arguments) {
    const MethodSignature* m = find(methods, selector);
    // Other messages with free arguments are left out, since their words need not be buffer names.
    const bool names =
        m != nullptr && ((m->types.size() == 1 && m->types[0] == A_SYM) ||
                         (selector == "setbuf" && !m->types.empty() && m->types[0] == A_GIMME));
    std::vector<std::string> out;
    if (names) {
        for (const Atom& a : arguments) {
            if (const auto* s = std::get_if<std::string>(&a)) {
                out.push_back(*s);
            }
        }
    }
    return out;
}

} // namespace voktool
