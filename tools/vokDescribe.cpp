// `vok describe`: the creation arguments, the message table in registration order with each
// message's documentation, the attributes, then the inlet and outlet texts the object writes,
// every row numbered from 1 as scripts count inlets and outlets.
#include "tools/vokDescribe.h"

#include "doc/vokDoc.h"
#include "host/include/vokhost.h"
#include "tools/vokPlugins.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>

namespace voktool {

namespace {

// Loads one object class and prints what it registers beside what its documentation says, as
// numbered rows. The tables of messages and attributes come from the host by class name; the
// inlets and outlets need a live object, which is made without arguments, compiled, asked for its
// texts and destroyed. The small helpers each format one cell, row or section, and describeCommand
// calls them in the order of the printout. Findings go to the output stream and complaints to the
// error stream, so the listing can be piped on its own.
std::string argumentText(const std::vector<long>& types) {
    if (types.empty()) {
        return "none";
    }
    std::string text;
    for (const long t : types) {
        // The space goes before each type but the first, so two types read "a b" with nothing to
        // trim.
        text += (text.empty() ? "" : " ") + vokhost::typeName(t);
    }
    return text;
}

// Console errors go to `err` while the command runs; posts such as the load banner are left out.
class ErrorsTo {
public:
    // The sink keeps a reference to the stream, which must therefore outlive this object.
    explicit ErrorsTo(std::ostream& err) {
        vokhost::setConsoleSink([&err](const vokhost::ConsoleLine& line) {
            if (line.kind == vokhost::ConsoleLine::Kind::Error) {
                err << line.str() << '\n';
            }
        });
    }
    // Empties the host's sink instead of putting an earlier one back, so two of these must not
    // overlap: the first to end would silence the other.
    ~ErrorsTo() { vokhost::setConsoleSink({}); }
    // A copy would empty the sink at its own end while the original was still in use.
    ErrorsTo(const ErrorsTo&) = delete;
    ErrorsTo& operator=(const ErrorsTo&) = delete;
};

// Lays out one row in fixed columns: the number right-aligned in 3 places, the name padded to 20
// and the type to 7. The widths are minimums, so a longer name pushes the rest to the right
// instead of being cut.
std::string row(long index, const std::string& name, const std::string& type,
                const std::string& rest) {
    char text[512];
    // The size bounds the row to 511 characters and the terminator; what goes beyond is cut.
    std::snprintf(text, sizeof text, "  %3ld  %-20s %-7s %s", index, name.c_str(), type.c_str(),
                  rest.c_str());
    std::string line = text;
    // Empty last columns leave padding behind, removed here. The number is always in the row, so
    // the search finds a character to stop at.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// The result points into doc.messages and holds only while that list is unchanged. It is null for
// a message the documentation lacks, which the caller prints without a meaning.
const vokDocMessage* documented(const vokDoc& doc, const std::string& name) {
    for (const vokDocMessage& m : doc.messages) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

void printValues(std::ostream& out, const char* title, const std::vector<vokDocValue>& values) {
    out << title << (values.empty() ? " none\n" : "\n");
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << row(static_cast<long>(i + 1), values[i].name, values[i].type,
                   vokDocValueComment(values[i]))
            << '\n';
    }
}

/// The registered attributes in the order added, each with its type and what the documentation
/// says of it; read-only ones marked.
void printAttributes(std::ostream& out, const std::string& objectName, const vokDoc& doc) {
    const std::vector<vokhost::AttributeInfo> attributes = vokhost::attributes(objectName);
    out << "Attributes:" << (attributes.empty() ? " none\n" : "\n");
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const vokhost::AttributeInfo& a = attributes[i];
        // The mark comes first and the documentation follows after "; ", as in "read-only; TEXT".
        // An attribute that is not documented keeps its row, with the mark or nothing.
        std::string meaning = (a.flags & ATTR_SET_OPAQUE_USER) != 0 ? "read-only" : "";
        for (const vokDocValue& v : doc.attributes) {
            if (v.name == a.name) {
                meaning += (meaning.empty() ? "" : "; ") + vokDocValueComment(v);
            }
        }
        out << row(static_cast<long>(i + 1), a.name, a.type, meaning) << '\n';
    }
}

/// A port's row: its type, the object's own assist text in quotes, and the documentation's
/// digest.
std::string portText(const std::optional<std::string>& assist, const vokDocPort* port) {
    std::string text = assist ? "\"" + *assist + "\"" : "(no help text)";
    if (port != nullptr && !port->digest.empty()) {
        text += "  " + port->digest;
    }
    // The test is for presence, so a default of 0 is printed as "(default 0)". to_chars ignores
    // the locale and writes no terminator, hence the string made from two pointers.
    if (port != nullptr && port->defaultValue) {
        std::array<char, 32> number{};
        const auto end =
            std::to_chars(number.data(), number.data() + number.size(), *port->defaultValue).ptr;
        text += " (default " + std::string(number.data(), end) + ")";
    }
    return text;
}

} // namespace

// Returns 1 if the class does not load or refuses to be created, and 0 otherwise; missing or
// differing documentation is reported but does not change the result.
int describeCommand(const std::string& objectName, const std::vector<std::string>& searchPath,
                    std::ostream& out, std::ostream& err) {
    vokhost::setSearchPath(searchPath);
    // Set up before the class is loaded, so that console errors from loading reach the error
    // stream as well.
    const ErrorsTo console(err);
    if (std::string error; !loadClass(objectName, error)) {
        err << "vok: " << error << '\n';
        return 1;
    }
    const std::vector<vokhost::MethodInfo> methods = vokhost::methods(objectName);
    const std::filesystem::path module = vokhost::findModule(objectName);
    vokDoc doc;
    // The documentation is looked up from the folder the module was found in. When it cannot be
    // read the listing goes on with the host's own tables, and the comparison is skipped.
    if (std::string error; !vokReadDoc(vokDocFile(module.parent_path(), objectName), doc, error)) {
        err << "vok: no documentation: " << error << '\n';
    } else {
        std::vector<vokRegisteredMethod> table;
        // The host gives argument types as numbers; the comparison takes them by name.
        for (const vokhost::MethodInfo& m : methods) {
            std::vector<std::string> types;
            for (const long t : m.types) {
                types.push_back(vokhost::typeName(t));
            }
            table.emplace_back(m.name, types);
        }
        for (const std::string& d : vokDocDifferences(doc, table)) {
            err << "vok: the documentation differs from the registered table: " << d << '\n';
        }
    }

    out << objectName << " (" << module.string() << ")\n";
    if (!doc.digest.empty()) {
        out << doc.digest << '\n';
    }
    out << '\n';
    printValues(out, "Creation arguments:", doc.arguments);
    out << "\nMessages, in registration order (" << methods.size() << "):\n";
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const vokDocMessage* m = documented(doc, methods[i].name);
        std::string meaning;
        if (m != nullptr) {
            meaning = m->host ? "the host's own method: " + m->digest : vokDocComment(*m);
        }
        out << row(static_cast<long>(i + 1), methods[i].name, argumentText(methods[i].types),
                   meaning)
            << '\n';
    }
    out << '\n';
    printAttributes(out, objectName, doc);

    // By now the tables are already printed, so a refusal here leaves them in the output and still
    // returns 1.
    t_object* x = vokhost::create(objectName, {});
    if (x == nullptr) {
        err << "vok: " << objectName << " refused to be created without arguments\n";
        return 1;
    }
    // Null for a port beyond the documented ones, so the loops can follow the object's real count
    // and print such ports from the host's data alone.
    const auto port = [](const std::vector<vokDocPort>& ports, long i) {
        return i < static_cast<long>(ports.size()) ? &ports[static_cast<std::size_t>(i)] : nullptr;
    };
    // Compiled, so that multichannel outlets tell their channel counts.
    vokhost::compile();
    out << "\nInlets:\n";
    for (long i = 0; i < vokhost::inletCount(x); ++i) {
        const vokDocPort* p = port(doc.inlets, i);
        // Without documentation, the host says whether the inlet takes signals.
        const std::string host = vokhost::inputChannels(x, i) > 0 ? "signal" : "message";
        out << row(i + 1, p != nullptr ? p->type : host, "",
                   portText(vokhost::assist(x, ASSIST_INLET, i), p))
            << '\n';
    }
    out << "\nOutlets:\n";
    long signalOutlet = 0;
    for (long i = 0; i < vokhost::outletCount(x); ++i) {
        const std::string type = vokhost::outletType(x, i);
        const std::string channels =
            type == "multichannelsignal"
                ? std::to_string(vokhost::outputChannels(x, signalOutlet)) + " ch"
                : "";
        // outputChannels counts signal outlets only, so this index moves on past those alone, and
        // after the lookup. With outlets signal, int and multichannelsignal, the third is asked
        // for as 1, not 2.
        signalOutlet += type == "signal" || type == "multichannelsignal";
        out << row(i + 1, type.empty() ? "message" : type, channels,
                   portText(vokhost::assist(x, ASSIST_OUTLET, i), port(doc.outlets, i)))
            << '\n';
    }
    // Destroyed while the console sink is still in place, so errors from this step are shown too.
    vokhost::destroy(x);
    out << "\nTexts in quotes are the object's own, as its assist method writes them.\n";
    return 0;
}

} // namespace voktool
