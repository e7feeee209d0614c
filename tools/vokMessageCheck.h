// Whether a scripted message reaches a handler of an object's class, checked against the class's
// registered messages and argument types before anything renders.
#pragma once

#include "tools/vokScript.h"

#include <string>
#include <vector>

namespace voktool {

/// A registered message: its selector and argument types (A_LONG, A_FLOAT, A_SYM, A_GIMME,
/// A_CANT; empty for none). An attribute adds "NAME values..." (A_GIMME: its setter checks the
/// values) and "getNAME" (none).
struct MethodSignature {
    std::string name;
    std::vector<long> types;
    bool readOnly = false; ///< an attribute that no message may set
};

/// The word among `words` within two edits of `word` (case ignored), the closest first found;
/// empty when none is that close.
std::string closestWord(const std::vector<std::string>& words, const std::string& word);

/// Empty when `selector` with `arguments` reaches a handler among `methods` of `className`, as
/// the host dispatches it; else one line saying why not.
std::string checkMessage(const std::vector<MethodSignature>& methods, const std::string& className,
                         const std::string& selector, const std::vector<Atom>& arguments);

/// The symbol arguments of a message that name buffers: the argument of a one-symbol message
/// and every symbol of "setbuf".
std::vector<std::string> bufferNames(const std::vector<MethodSignature>& methods,
                                     const std::string& selector,
                                     const std::vector<Atom>& arguments);

} // namespace voktool
