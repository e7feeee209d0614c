// The console: post and object_error lines, kept for embedding programs and tests.
#include "host_internal.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct Console {
    std::mutex mutex;
    vokhost::detail::BoundedHistory<vokhost::ConsoleLine> lines;
    std::function<void(const vokhost::ConsoleLine&)> sink;
};

Console& theConsole() {
    static auto* c = new Console; // never destroyed: plug-ins may post during exit
    return *c;
}

} // namespace

namespace vokhost {

std::string ConsoleLine::str() const {
    // Source "gain~" with text "bad value" reads "gain~: bad value"; lines from post have no
    // source.
    return source.empty() ? text : source + ": " + text;
}

std::vector<ConsoleLine> console() {
    Console& c = theConsole();
    std::lock_guard lock(c.mutex);
    return {c.lines.entries().begin(), c.lines.entries().end()};
}

std::uint64_t consoleDropped() {
    Console& c = theConsole();
    std::lock_guard lock(c.mutex);
    return c.lines.dropped();
}

void clearConsole() {
    Console& c = theConsole();
    std::lock_guard lock(c.mutex);
    c.lines.clear();
}

void setConsoleSink(std::function<void(const ConsoleLine&)> sink) {
    Console& c = theConsole();
    std::lock_guard lock(c.mutex);
    // postLine holds this mutex while it calls the sink, so once this returns the previous sink is
    // neither running nor called again.
    c.sink = std::move(sink);
}

namespace detail {

void postLine(ConsoleLine::Kind kind, std::string source, std::string text) {
    Console& c = theConsole();
    std::lock_guard lock(c.mutex);
    c.lines.push({kind, std::move(source), std::move(text)}, historyCapacity());
    if (c.sink) {
        // Runs on the posting thread with the mutex held, so a sink must not post or call the
        // other console functions: one thread can't lock a std::mutex twice. back() exists because
        // push keeps the newest line even when it is over the budget.
        c.sink(c.lines.entries().back());
    }
}

std::size_t consoleBytes() {
    Console& c = theConsole();
    std::lock_guard lock(c.mutex);
    return c.lines.bytes();
}

void errorOn(const void* x, std::string text) {
    const t_class* c = classOf(x);
    // A pointer that is not a live object still gets its line, without a source.
    postLine(ConsoleLine::Kind::Error, c ? c->name->s_name : "", std::move(text));
}

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up a va_list, hence the copy; args is left for the second pass. For "%d ch"
    // and 12, n is 5, without the terminator. Empty output and a format error (negative n) both
    // give an empty string.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    return text;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    return text;
}

} // namespace detail
} // namespace vokhost

void post(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vokhost::detail::vformat(fmt, args);
    va_end(args);
    vokhost::detail::postLine(vokhost::ConsoleLine::Kind::Post, "", std::move(text));
}

void object_error(t_object* x, const char* s, ...) {
    va_list args;
    va_start(args, s);
    std::string text = vokhost::detail::vformat(s, args);
    va_end(args);
    vokhost::detail::errorOn(x, std::move(text));
}
