// `vok describe`: the message table in registration order, then the inlet and outlet texts.
#include "tools/vokDescribe.h"

#include "host/include/vokhost.h"
#include "tools/vokPlugins.h"

#include <cstdio>

namespace voktool {

namespace {

std::string argumentText(const std::vector<long>& types) {
    if (types.empty()) {
        return "none";
    }
    std::string text;
    for (const long t : types) {
        text += (text.empty() ? "" : " ") + vokhost::typeName(t);
    }
    return text;
}

// Console errors go to `err` while the command runs; posts such as the load banner are left out.
class ErrorsTo {
public:
    explicit ErrorsTo(std::ostream& err) {
        vokhost::setConsoleSink([&err](const vokhost::ConsoleLine& line) {
            if (line.kind == vokhost::ConsoleLine::Kind::Error) {
                err << line.str() << '\n';
            }
        });
    }
    ~ErrorsTo() { vokhost::setConsoleSink({}); }
    ErrorsTo(const ErrorsTo&) = delete;
    ErrorsTo& operator=(const ErrorsTo&) = delete;
};

std::string row(long index, const std::string& name, const std::string& rest) {
    char text[256];
    std::snprintf(text, sizeof text, "  %3ld  %-20s %s", index, name.c_str(), rest.c_str());
    return text;
}

} // namespace

int describeCommand(const std::string& objectName, const std::vector<std::string>& searchPath,
                    std::ostream& out, std::ostream& err) {
    vokhost::setSearchPath(searchPath);
    const ErrorsTo console(err);
    if (std::string error; !loadClass(objectName, error)) {
        err << "vok: " << error << '\n';
        return 1;
    }
    const std::vector<vokhost::MethodInfo> methods = vokhost::methods(objectName);
    out << objectName << " (" << vokhost::findModule(objectName) << ")\n\n";
    out << "Messages, in registration order (" << methods.size() << "):\n";
    for (std::size_t i = 0; i < methods.size(); ++i) {
        out << row(static_cast<long>(i + 1), methods[i].name, argumentText(methods[i].types))
            << '\n';
    }
    t_object* x = vokhost::create(objectName, {});
    if (x == nullptr) {
        err << "vok: " << objectName << " refused to be created without arguments\n";
        return 1;
    }
    const auto help = [x](long kind, long index) {
        return vokhost::assist(x, kind, index).value_or("(no help text)");
    };
    // The objects of this project have one inlet, the left one every object has.
    out << "\nInlet:\n    0  " << help(ASSIST_INLET, 0) << '\n';
    out << "\nOutlets:\n";
    for (long i = 0; i < vokhost::outletCount(x); ++i) {
        const std::string type = vokhost::outletType(x, i);
        out << row(i, type.empty() ? "message" : type, help(ASSIST_OUTLET, i)) << '\n';
    }
    vokhost::destroy(x);
    return 0;
}

} // namespace voktool
