// Note numbers as names: C-1 is note 0, A-4 is note 45 (440 Hz), G-11 is 127.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trackfile {

// "C-1" to "G-11": a pitch class, then the octave counted from 1.
std::string NoteName(std::uint8_t note);
// The note of "C-5", "C#5", "A-4", "G-11"; nothing for anything else (octave
// 0, a leading zero, a note above 127).
std::optional<std::uint8_t> ParseNoteName(std::string_view text);

}  // namespace trackfile
