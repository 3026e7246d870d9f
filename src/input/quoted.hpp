#pragma once
// A field as a message shows it: quoted, control characters escaped, cut after 40
// characters so that a runaway field does not flood the console.
#include <cstdio>
#include <string>
#include <string_view>

namespace darvolune {

inline std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 40;
    std::string s = "'";
    for (char c : text.substr(0, kShown)) {
        if (static_cast<unsigned char>(c) < 32) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            s += buf;
        } else {
            s.push_back(c);
        }
    }
    if (text.size() > kShown) s += "...";
    s += '\'';
    return s;
}

}  // namespace darvolune
