// Class loading with the search path in the error message.
#include "tools/vokPlugins.h"

#include "host/include/vokhost.h"
#include "tools/vokMessageCheck.h"
#include "tools/vokScript.h"

#include <filesystem>
#include <vector>

namespace voktool {

namespace {

/// The classes whose modules lie in the search path's folders.
std::vector<std::string> classesOnPath() {
    const std::string suffix = vokhost::moduleFileName("");
    std::vector<std::string> names;
    for (const std::string& folder : vokhost::searchPath()) {
        std::error_code ec;
        for (std::filesystem::directory_iterator f(folder, ec), end; !ec && f != end;
             f.increment(ec)) {
            const std::string file = f->path().filename().string();
            if (file.size() > suffix.size() && file.ends_with(suffix)) {
                names.push_back(file.substr(0, file.size() - suffix.size()));
            }
        }
    }
    return names;
}

} // namespace

bool loadClass(const std::string& name, std::string& error) {
    if (vokhost::hasClass(name)) {
        return true;
    }
    // Looked up first, so that a missing module gets one message, the one naming the line.
    const std::string module = vokhost::findModule(name);
    if (module.empty()) {
        if (const std::string near = closestWord(classesOnPath(), name); !near.empty()) {
            error = "unknown object class '" + shownWord(name) + "' (did you mean " + near + "?)";
            return false;
        }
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
