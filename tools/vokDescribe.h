// `vok describe`: an object's creation arguments, messages with their argument types, units,
// ranges and defaults, attributes, and its inlet and outlet texts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace voktool {

/// Loads the class `objectName` from the search path (`searchPath` first), reads its
/// documentation file beside the module, makes one object without arguments to ask its help
/// texts, and prints. The registered table gives the messages and their order; the
/// documentation adds what they mean. Returns the process exit code.
int describeCommand(const std::string& objectName, const std::vector<std::string>& searchPath,
                    std::ostream& out, std::ostream& err);

} // namespace voktool
