// Checks of a script's objects against their classes and documentation before anything renders:
// the creation attributes' names, types and ranges, and which words the objects take as buffer
// names.
#pragma once

#include "doc/vokDoc.h"
#include "tools/vokMessageCheck.h"
#include "tools/vokScript.h"

#include <optional>
#include <string>
#include <vector>

namespace voktool {

/// What the checks know of a loaded class.
struct ClassFacts {
    std::vector<MethodSignature> methods; ///< its messages, attribute messages included
    std::vector<std::string> attributes;  ///< its attributes' names, in the order added
    std::optional<vokDoc> doc;            ///< its documentation, when beside its module
};

/// The @attributes among an object statement's creation arguments against its class: an unknown
/// name (with the closest one), no value or one too many, a word where a number belongs or a
/// number where a name does, a number beyond the documented range, a name the attribute does
/// not take. One line each, in the order written.
std::vector<std::string> attributeProblems(const ObjectStatement& o, const ClassFacts& facts);

/// A word that an object takes as a buffer name, with the built-in name it may have meant.
struct BufferName {
    std::string name;
    std::string near; ///< a built-in name of that place within two edits, or empty
};

/// The words an object statement gives as buffer names: plain creation arguments in a buffer's
/// place and @attribute values that take buffers, less the built-in names of their place.
/// Without documentation every plain word is a buffer name.
std::vector<BufferName> creationBufferNames(const ObjectStatement& o, const ClassFacts& facts);

/// The same for a message: its arguments in a buffer's place, less the built-in names there.
std::vector<BufferName> messageBufferNames(const MessageStatement& m, const ClassFacts& facts);

} // namespace voktool
