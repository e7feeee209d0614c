// Class loading with the search path in the error message.
#include "tools/vokPlugins.h"

#include "host/include/vokhost.h"
#include "tools/vokScript.h"

namespace voktool {

bool loadClass(const std::string& name, std::string& error) {
    if (vokhost::hasClass(name)) {
        return true;
    }
    // Looked up first, so that a missing module gets one message, the one naming the line.
    const std::string module = vokhost::findModule(name);
    if (module.empty()) {
        std::string folders;
        for (const std::string& d : vokhost::searchPath()) {
            folders += (folders.empty() ? "" : ", ") + d;
        }
        error = "unknown object class '" + shownWord(name) + "' (no " +
                shownWord(vokhost::moduleFileName(name)) + " in " +
                (folders.empty() ? "an empty search path: give --path or set VOK_PATH" : folders) +
                ")";
        return false;
    }
    if (!vokhost::load(name)) {
        error = "cannot load object class '" + shownWord(name) + "' from " + module;
        return false;
    }
    return true;
}

} // namespace voktool
