// Note numbers as names: C-0 is note 0, A-3 is note 45 (440 Hz), G-10 is 127.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trackfile {

std::string NoteName(std::uint8_t note);
// "C-4", "C#4", "A-3", "G-10"; nothing for anything else.
std::optional<std::uint8_t> ParseNoteName(std::string_view text);

}  // namespace trackfile
