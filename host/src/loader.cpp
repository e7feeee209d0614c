// Module loading: finds "<object name>.so" on the search path, opens it as a bundle is opened
// (host functions resolved from the process) and calls its ext_main once. On Windows the module
// is the external Max loads, "<object name>.mxe64", whose imports resolve from MaxAPI.dll and
// MaxAudio.dll (this host, built under those names).
#include "host_internal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

namespace vokhost {

using namespace detail;

namespace {

// Two locks, so that reading the directories never waits for a load. load() holds loadMutex
// throughout and takes dirsMutex briefly inside it, through searchPath(), so code holding
// dirsMutex must not call load(). The modules set is touched only in load(), under loadMutex.
struct Loader {
    std::mutex dirsMutex;
    std::vector<std::string> dirs; ///< given by the embedding program
    std::mutex loadMutex;          ///< one module is loaded at a time
    std::set<void*> modules;       ///< opened and initialised; never closed
};

Loader& loader() {
    static auto* l = new Loader; // never destroyed: modules are never closed
    return *l;
}

#ifdef _WIN32
constexpr char kModuleSuffix[] = ".mxe64";
constexpr char kPathSeparator = ';';

std::filesystem::path programFile(std::error_code& ec) {
    wchar_t name[32768];
    const DWORD n = GetModuleFileNameW(nullptr, name, std::size(name));
    // GetModuleFileNameW returns the buffer size when the name was cut, so a full buffer counts as
    // a failure just as 0 does.
    ec = n == 0 || n == std::size(name) ? std::make_error_code(std::errc::filename_too_long)
                                        : std::error_code();
    return std::filesystem::path(std::wstring(name, n));
}

void* openModule(const std::filesystem::path& file, std::string& error) {
    HMODULE module = LoadLibraryW(file.c_str());
    if (!module) {
        error = "error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(module);
}

void* entryPoint(void* module) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), "ext_main"));
}
#else
constexpr char kModuleSuffix[] = ".so";
constexpr char kPathSeparator = ':';

std::filesystem::path programFile(std::error_code& ec) {
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

void* openModule(const std::filesystem::path& file, std::string& error) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at a later call.
    // RTLD_LOCAL keeps one module's symbols from resolving those of another.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = dlerror();
    }
    return module;
}

void* entryPoint(void* module) {
    return dlsym(module, "ext_main");
}
#endif

} // namespace

void setSearchPath(std::vector<std::string> dirs) {
    Loader& l = loader();
    std::lock_guard lock(l.dirsMutex);
    l.dirs = std::move(dirs);
}

// The order matters, as findModule() takes the first match: directories from setSearchPath(), then
// those in VOK_PATH, then the externals directory. The environment is read anew at each call.
std::vector<std::string> searchPath() {
    std::vector<std::string> path;
    {
        Loader& l = loader();
        std::lock_guard lock(l.dirsMutex);
        path = l.dirs;
    }
    if (const char* env = std::getenv("VOK_PATH")) {
        const std::string list = env;
        for (std::size_t begin = 0; begin <= list.size();) {
            // find() gives npos after the last separator, and min() turns that into the end of the
            // list. With ':' as the separator, "a::b" gives "a" (0 to 1), skips the empty part at
            // 2, gives "b" (3 to 4), and begin = 5 ends the loop.
            const std::size_t end = std::min(list.find(kPathSeparator, begin), list.size());
            if (end > begin) {
                path.push_back(list.substr(begin, end - begin));
            }
            begin = end + 1;
        }
    }
    if (std::string dir = externalsDir(); !dir.empty()) {
        path.push_back(std::move(dir));
    }
    return path;
}

std::string externalsDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = programFile(ec);
    if (ec) {
        return {};
    }
    // Climbs from the program's directory and takes the nearest match: for /a/b/prog it tries
    // /a/b/externals, /a/externals, then /externals.
    for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::is_directory(dir / "externals", ec)) {
            return (dir / "externals").string();
        }
        // The parent of the root is the root itself, so without this check the loop would not end.
        if (dir == dir.root_path()) {
            break;
        }
    }
    return {};
}

std::string moduleFileName(const std::string& objectName) {
    return objectName + kModuleSuffix;
}

std::string findModule(const std::string& objectName) {
    std::error_code ec;
    for (const std::string& dir : searchPath()) {
        const std::filesystem::path file = std::filesystem::path(dir) / moduleFileName(objectName);
        if (std::filesystem::is_regular_file(file, ec)) {
            return file.string();
        }
    }
    return {};
}

bool load(const std::string& objectName) {
    Loader& l = loader();
    // Held through ext_main as well: a second thread asking for the same class waits here, then
    // finds it registered by the check below. The mutex is not recursive, so ext_main must not
    // lead back into load().
    std::lock_guard lock(l.loadMutex);
    if (hasClass(objectName)) {
        return true;
    }
    const std::string file = findModule(objectName);
    if (file.empty()) {
        std::string dirs;
        for (const std::string& dir : searchPath()) {
            dirs += (dirs.empty() ? "" : std::string(1, kPathSeparator)) + dir;
        }
        postLine(ConsoleLine::Kind::Error, objectName,
                 format("no module %s%s on the search path (%s)", objectName.c_str(), kModuleSuffix,
                        dirs.c_str()));
        return false;
    }
    std::string error;
    void* module = openModule(file, error);
    if (!module) {
        postLine(ConsoleLine::Kind::Error, objectName,
                 format("cannot open %s: %s", file.c_str(), error.c_str()));
        return false;
    }
    // Opening a file that is already open gives the same handle, so a failed insert means the
    // module was handled before and its ext_main must not run again.
    if (l.modules.insert(module).second) {
        auto* entry = reinterpret_cast<void (*)(void*)>(entryPoint(module));
        if (!entry) {
            postLine(ConsoleLine::Kind::Error, objectName,
                     format("%s has no ext_main", file.c_str()));
            return false;
        }
        entry(nullptr);
    }
    // ext_main returns nothing, so success is judged by the registry: the class must now be in
    // CLASS_BOX under exactly the object's name.
    if (!hasClass(objectName)) {
        postLine(ConsoleLine::Kind::Error, objectName,
                 format("%s did not register the class %s", file.c_str(), objectName.c_str()));
        return false;
    }
    return true;
}

} // namespace vokhost
