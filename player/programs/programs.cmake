# The six programs. Every fact about a program is written here once; the
# build takes everything else from it: the tools' program table
# (trackfile/programs.cpp includes the rows generated from it), each
# program's build and source (player/programs/program.cpp with its facts
# header), the tests of the programs and the size report's budgets.
#
#   name     the program and its file
#   song     the song text (trackfile/songs/SONG.song) whose image it embeds
#   engine   the engine library it links in the host build (native programs,
#            tools, tests)
#   windows  the engine library of the Windows programs; "=" for the same.
#            They carry the reference engines: the definition of the sound,
#            and the smallest form of it
#   format   the image format its engine reads: compact1, compact2, extended
#   frames   frames rendered per buffer
#   policy   drain: every buffer that has come back is refilled at once;
#            one-per-poll: at most one buffer refilled per poll
#   start    fade-in: it starts stopped and asks to play, so its first buffer
#            fades in (the extended engine's play controls); plain: it does not
#   budget   bytes of code and data the 32-bit program may take beside its
#            song image (headers, padding and alignment count)
#
# An engine library is a build of one model: synth_<build> or its plain
# reference form synth_<build>_reference, with the same state and routines
# (see TUNES_ENGINE_BUILDS below).
set(TUNES_PROGRAM_ROWS
  # name  song   engine                    windows                             format    frames  policy        start    budget
  "tune1  tune1  synth_extended            synth_extended_reference            extended  2048    one-per-poll  fade-in  12288"
  "tune2  tune2  synth_extended            synth_extended_reference            extended  2048    one-per-poll  fade-in  12288"
  "tune3  tune3  synth_compact_rev1        synth_compact_rev1_reference        compact1  4096    drain         plain    4096"
  "tune4  tune4  synth_compact_rev2        synth_compact_rev2_reference        compact2  4096    drain         plain    4096"
  "tune5  tune5  synth_compact_rev2        synth_compact_rev2_reference        compact2  4096    drain         plain    4096"
  "tune6  tune3  synth_compact_rev1_tune6  synth_compact_rev1_tune6_reference  compact1  4096    one-per-poll  plain    4096"
)
set(TUNES_PROGRAM_FIELDS name song engine windows format frames policy start budget)

# The engine builds: the trackfile::Engine of each, and the header and
# namespace of its SynthState.
set(TUNES_ENGINE_BUILDS
  # build               Engine            header                    namespace
  "compact_rev1         CompactRev1       synth/compact/rev1.h        compact::rev1"
  "compact_rev1_tune6   CompactRev1Tune6  synth/compact/rev1_tune6.h  compact::rev1_tune6"
  "compact_rev2         CompactRev2       synth/compact/rev2.h        compact::rev2"
  "extended             Extended          synth/extended/state.h      extended"
)
set(TUNES_ENGINE_BUILD_FIELDS build enum header namespace)

# tunes_table_row(OUT ROWS KEY): the fields of the row of ROWS whose first
# field is KEY, as a list.
function(tunes_table_row out rows key)
  foreach(row IN LISTS ${rows})
    string(STRIP "${row}" row)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(GET fields 0 first)
    if(first STREQUAL key)
      set(${out} "${fields}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${key}: not in ${rows}")
endfunction()

function(tunes_table_field out rows field_names key field)
  tunes_table_row(fields ${rows} ${key})
  list(FIND ${field_names} ${field} at)
  if(at LESS 0)
    message(FATAL_ERROR "${field}: not a field of ${rows}")
  endif()
  list(GET fields ${at} value)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# tunes_program_fact(OUT PROGRAM FIELD): one fact of a program. The field
# "engine" is the engine library of this build (the Windows build's own
# where the table names one).
function(tunes_program_fact out program field)
  tunes_table_field(value TUNES_PROGRAM_ROWS TUNES_PROGRAM_FIELDS ${program} ${field})
  if(field STREQUAL "engine" AND WIN32)
    tunes_table_field(windows TUNES_PROGRAM_ROWS TUNES_PROGRAM_FIELDS ${program} windows)
    if(NOT windows STREQUAL "=")
      set(value ${windows})
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# tunes_engine_fact(OUT LIBRARY FIELD): a fact of the engine build that an
# engine library is a form of (FIELD one of TUNES_ENGINE_BUILD_FIELDS).
function(tunes_engine_fact out library field)
  string(REGEX REPLACE "^synth_(.*)$" "\\1" build "${library}")
  string(REGEX REPLACE "_reference$" "" build "${build}")
  tunes_table_field(value TUNES_ENGINE_BUILDS TUNES_ENGINE_BUILD_FIELDS ${build} ${field})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The song image's symbol in trackfile/images.h: tune3 -> Tune3Image.
function(tunes_song_symbol out song)
  string(SUBSTRING ${song} 0 1 first)
  string(SUBSTRING ${song} 1 -1 rest)
  string(TOUPPER ${first} first)
  set(${out} "${first}${rest}Image" PARENT_SCOPE)
endfunction()

# TUNES_PROGRAMS: the programs' names; TUNES_SONGS: the songs they embed.
set(TUNES_PROGRAMS)
set(TUNES_SONGS)
foreach(row IN LISTS TUNES_PROGRAM_ROWS)
  string(STRIP "${row}" row)
  string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
  list(LENGTH fields count)
  list(LENGTH TUNES_PROGRAM_FIELDS expected)
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "player/programs/programs.cmake: the row \"${row}\" has ${count} fields, not ${expected}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 song)
  list(APPEND TUNES_PROGRAMS ${name})
  list(APPEND TUNES_SONGS ${song})
endforeach()
list(REMOVE_DUPLICATES TUNES_SONGS)
list(SORT TUNES_SONGS)

# tunes_word(OUT PROGRAM WHAT WORD WORD=VALUE...): the VALUE that the table's
# WORD stands for; a word with none stops the build, naming PROGRAM and WHAT.
function(tunes_word out program what word)
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    if(word STREQUAL key)
      set(${out} "${value}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${program}: no ${what} ${word}")
endfunction()

# The C++ forms of a program's facts.
function(tunes_program_cxx program)
  tunes_program_fact(song ${program} song)
  tunes_program_fact(engine ${program} engine)
  tunes_program_fact(format ${program} format)
  tunes_program_fact(frames ${program} frames)
  tunes_program_fact(policy ${program} policy)
  tunes_program_fact(start ${program} start)
  tunes_song_symbol(image ${song})
  tunes_engine_fact(enum ${engine} enum)
  tunes_engine_fact(header ${engine} header)
  tunes_engine_fact(namespace ${engine} namespace)
  tunes_word(format ${program} "image format" ${format} compact1=Compact1 compact2=Compact2 extended=Extended)
  tunes_word(policy ${program} "servicing policy" ${policy} drain=Drain one-per-poll=OnePerPoll)
  tunes_word(fade ${program} start ${start} fade-in=true plain=false)
  # A program on a reference engine renders with it: the player finds
  # SynthRender by the state's namespace, so that namespace gets one, inline,
  # that is the reference's.
  set(entry "")
  if(engine MATCHES "_reference$")
    set(entry "
// ${program} carries the reference engine: its SynthRender is the engine's.
namespace ${namespace} {
inline void SynthRender(SynthState *state, StereoFrame *frames, std::int32_t count) {
    reference::SynthRender(state, frames, count);
}
}  // namespace ${namespace}
")
  endif()
  foreach(v image enum header namespace format frames policy fade entry)
    set(cxx_${v} "${${v}}" PARENT_SCOPE)
  endforeach()
endfunction()

# tunes_program_facts_header(PROGRAM DIR): writes DIR/program_facts.h, the
# facts the program's source (player/programs/program.cpp) and its test
# are built with.
function(tunes_program_facts_header program dir)
  tunes_program_cxx(${program})
  file(CONFIGURE OUTPUT ${dir}/program_facts.h CONTENT
"// Generated by the build from player/programs/programs.cmake: the facts of ${program}; do not edit.
#pragma once

#include <cstdint>

#include \"${cxx_header}\"
#include \"trackfile/images.h\"
#include \"trackfile/programs.h\"
${cxx_entry}
namespace program {
namespace engine = ${cxx_namespace};
inline constexpr const char *NAME = \"${program}\";
inline constexpr const trackfile::SongImage &IMAGE = trackfile::${cxx_image};
inline constexpr trackfile::Engine ENGINE = trackfile::Engine::${cxx_enum};
inline constexpr trackfile::ImageFormat FORMAT = trackfile::ImageFormat::${cxx_format};
inline constexpr std::int32_t FRAMES = ${cxx_frames};
inline constexpr trackfile::ServicePolicy POLICY = trackfile::ServicePolicy::${cxx_policy};
inline constexpr bool STARTS_WITH_FADE = ${cxx_fade};
}  // namespace program
")
endfunction()

# tunes_program_table_rows(FILE): writes the rows of trackfile::PROGRAMS.
function(tunes_program_table_rows file)
  set(rows "// Generated by the build from player/programs/programs.cmake: the rows of trackfile::PROGRAMS; do not edit.\n")
  foreach(program IN LISTS TUNES_PROGRAMS)
    tunes_program_cxx(${program})
    string(APPEND rows "{\"${program}\", &${cxx_image}, Engine::${cxx_enum}, ImageFormat::${cxx_format}, "
                       "${cxx_frames}, ${cxx_fade}, ServicePolicy::${cxx_policy}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${rows}")
endfunction()
