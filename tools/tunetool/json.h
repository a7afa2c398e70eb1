// Just enough JSON writing for tunetool's reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tunetool {

// A string literal with every byte outside printable ASCII escaped, so
// 8-bit texts read back as their Latin-1 characters.
std::string JsonString(std::string_view text);
// Shortest form that reads back to the same float.
std::string JsonFloat(float value);

}  // namespace tunetool
