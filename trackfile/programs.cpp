// The table of the six programs, its rows generated from player/programs/programs.cmake.
#include "trackfile/programs.h"

namespace trackfile {

// A row more or fewer than PROGRAM_COUNT conflicts with the declaration.
const Program PROGRAMS[] = {
#include "trackfile/program_rows.inc"
};

std::string_view EngineName(Engine engine) {
    switch (engine) {
    case Engine::CompactRev1: return "compact-rev1";
    case Engine::CompactRev1Tune6: return "compact-rev1-tune6";
    case Engine::CompactRev2: return "compact-rev2";
    case Engine::Extended: return "extended";
    }
    // Reached only by a value that is none of the enumerators; ParseEngine does not accept this
    // text.
    return "?";
}

std::optional<Engine> ParseEngine(std::string_view name) {
    // Comparing against EngineName keeps the spellings in one place, but a new engine must be
    // added to this list too, or its name will not parse.
    for (Engine e : {Engine::CompactRev1, Engine::CompactRev1Tune6, Engine::CompactRev2, Engine::Extended})
        if (EngineName(e) == name) return e;
    if (name == "compact1") return Engine::CompactRev1;
    if (name == "compact1-tune6") return Engine::CompactRev1Tune6;
    if (name == "compact2") return Engine::CompactRev2;
    return std::nullopt;
}

// The pointer leads into the static table, so the caller must not free it.
const Program *FindProgram(std::string_view name) {
    for (const Program &p : PROGRAMS) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

const Program &ProgramOf(Engine engine) {
    for (const Program &p : PROGRAMS) {
        if (p.engine == engine) return p;
    }
    return PROGRAMS[0];  // every engine has a program
}

Engine EngineFor(ImageFormat format) {
    for (const Program &p : PROGRAMS) {
        if (p.format == format) return p.engine;
    }
    return Engine::Extended;  // every format has a program
}

}  // namespace trackfile
