// The console's error lines, which tests compare with an object's refusals.
#pragma once

#include "host/include/vokhost.h"

#include <string>
#include <vector>

/// The text of every error line on the console, oldest first.
inline std::vector<std::string> consoleErrors() {
    std::vector<std::string> out;
    for (const vokhost::ConsoleLine& line : vokhost::console()) {
        if (line.kind == vokhost::ConsoleLine::Kind::Error) {
            out.push_back(line.text);
        }
    }
    return out;
}
