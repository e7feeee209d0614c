// `vok describe`: an object's messages with their argument types, and its help texts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace voktool {

/// Loads the class `objectName` from the search path (`searchPath` first), makes one object
/// without arguments to ask its help texts, and prints. Returns the process exit code.
int describeCommand(const std::string& objectName, const std::vector<std::string>& searchPath,
                    std::ostream& out, std::ostream& err);

} // namespace voktool
