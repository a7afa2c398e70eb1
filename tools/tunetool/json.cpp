/*
 * Turns byte strings and floats into JSON literals, keeping no state between calls. Floats that
 * are not finite become null, since JSON has no number for them.
 */
#include "tools/tunetool/json.h"

#include <cmath>
#include <cstdlib>

namespace tunetool {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch >= 0x20 && ch < 0x7F) {
            out += char(ch);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        }
    }
    return out + "\"";
}

std::string JsonFloat(float value) {
    if (!std::isfinite(value)) return "null";
    char buf[32];
    // Nine significant digits bring back any finite float exactly; 0.1f already does so at six and
    // gives "0.1".
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, double(value));
        if (std::strtof(buf, nullptr) == value) break;
    }
    return buf;
}

}  // namespace tunetool
