// The six programs, and the table that says of each which image it carries,
// which engine plays it, which format that engine reads, how many frames its
// player renders per buffer, whether playback starts with a fade-in block and
// how its player services the ring. The rows are generated from the
// programs' one table, player/programs/programs.cmake. Rendering a program's image with its engine in blocks of
// framesPerBuffer, from a state set up as its player sets it up, gives
// exactly what the program plays. What the tools say of an engine (its
// format, its block) is what the table says of its programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trackfile/image_format.h"
#include "trackfile/images.h"

namespace trackfile {

// The engine builds, each named the same way everywhere: the first compact
// revision (compact::rev1, COMPACT_BUILD_REV1, synth_compact_rev1,
// "compact-rev1"), its separate build for tune6 (rev1_tune6,
// "compact-rev1-tune6"), the second revision (rev2, "compact-rev2") and the
// extended model ("extended").
enum class Engine : std::uint8_t { CompactRev1, CompactRev1Tune6, CompactRev2, Extended };

std::string_view EngineName(Engine engine);  // compact-rev1, compact-rev1-tune6, compact-rev2, extended
// Also takes the names the builds went by before (compact1, compact1-tune6,
// compact2), which scripts may still pass.
std::optional<Engine> ParseEngine(std::string_view name);

// Frames per buffer: 92.9 ms compact, 46.4 ms extended.
inline constexpr std::int32_t COMPACT_BUFFER_FRAMES = 4096;
inline constexpr std::int32_t EXTENDED_BUFFER_FRAMES = 2048;

// Drain: every buffer that has come back is refilled before the player
// sleeps; OnePerPoll: at most one buffer is refilled per poll.
enum class ServicePolicy : std::uint8_t { Drain, OnePerPoll };

struct Program {
    const char *name;  // "tune1" ... "tune6"
    const SongImage *image;
    Engine engine;
    ImageFormat format;
    std::int32_t framesPerBuffer;
    // The extended programs set playing = 0, playRequest = 1 before the first
    // buffer, which the engine then fades in.
    bool startsWithFade;
    ServicePolicy policy;
};

inline constexpr int PROGRAM_COUNT = 6;
extern const Program PROGRAMS[PROGRAM_COUNT];

// The program of that name, or null.
const Program *FindProgram(std::string_view name);

// The first program on that engine, and what it says of the engine.
const Program &ProgramOf(Engine engine);
inline ImageFormat FormatOf(Engine engine) { return ProgramOf(engine).format; }
inline std::int32_t BufferFramesOf(Engine engine) { return ProgramOf(engine).framesPerBuffer; }
// The engine of the first program whose image has that format.
Engine EngineFor(ImageFormat format);

}  // namespace trackfile
