// Loading an object class through the host, with a message that says where it was looked for.
#pragma once

#include <string>

namespace voktool {

/// Makes sure the class `name` is loaded. Returns false and sets `error` when no module of that
/// name is on the host's search path (naming a class on it within two edits, else the folders),
/// or when the module does not load.
bool loadClass(const std::string& name, std::string& error);

} // namespace voktool
