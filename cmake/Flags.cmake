# Compiler flags, kept in this one place.
#
# Every target: warnings on, and treated as errors so they stay clean.
# Engine targets (tunes_engine_flags): the x87 rounding mode is set at run
# time, so the compiler must not assume round-to-nearest when it folds or
# rearranges floating-point code, and must never contract or reassociate.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Werror)

add_library(tunes_engine_flags INTERFACE)
target_compile_options(tunes_engine_flags INTERFACE
  -frounding-math -fno-fast-math -ffp-contract=off -fno-unsafe-math-optimizations)
target_include_directories(tunes_engine_flags INTERFACE ${PROJECT_SOURCE_DIR})

# The host's stand-in for the 32-bit programs' arithmetic: the x87 unit's
# alone (no SSE math), optimised for size as the programs are.
set(TUNES_X87_ONLY_OPTIONS -mfpmath=387 -Os)

# The Windows build holds nothing but the six programs, and programs of this
# kind are judged by their size first: optimised for size, with no unwinding
# tables, exceptions or run-time type information, every routine in a
# section of its own, so that the linker keeps only what is called (not
# every datum: MinGW would move zero-filled data out of .bss into the file),
# and optimised at link time across the player, the engine and the song, so
# that routines called once are inlined where they are called. Each routine
# keeps the options it was compiled with, the engines' rounding mode among
# them, and their arithmetic stores every value through its own x87 store.
# The host build (tools, tests, benchmarks) keeps its speed-optimised flags.
# tunes_standard_cxx(target): a library that is not part of the programs and
# needs the whole language (exceptions, run-time type information) in every
# build; a no-op where that is the default.
function(tunes_standard_cxx target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -fexceptions -frtti)
  endif()
endfunction()

if(WIN32)
  # Off, each routine keeps a place of its own in the link map, and the
  # size report can say what each one takes; the programs then exceed their
  # budgets.
  option(TUNES_PROGRAM_LTO "Optimise the Windows programs at link time" ON)
  set(TUNES_LTO_OPTIONS)
  if(TUNES_PROGRAM_LTO)
    set(TUNES_LTO_OPTIONS -flto)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_compile_options(-Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
                      -ffunction-sections -fno-threadsafe-statics -fno-ident ${TUNES_LTO_OPTIONS})

  # tunes_outside_lto(SOURCE ...): sources compiled to machine code at once.
  # The memory routines that the compiler calls on its own must be: it emits
  # those calls during the link-time optimisation, after it has already
  # dropped the routines, which nothing called yet.
  function(tunes_outside_lto)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -fno-lto)
  endfunction()

  # tunes_bare_program(target): a window-less (GUI subsystem) program that
  # starts at PlayerStart (player/winmm/entry.cpp) with no C or C++ runtime,
  # imports from KERNEL32 and WINMM only, and is stripped. libgcc stays: it is
  # the compiler's own helpers (stack probes), linked in, not imported. The
  # link map beside it (NAME.exe.map) says where its bytes went, routine by
  # routine (scripts/size-report.sh).
  function(tunes_bare_program name)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(entry _PlayerStart)  # 32-bit C names carry a leading underscore
    else()
      set(entry PlayerStart)
    endif()
    target_link_options(${name} PRIVATE -Os -ffunction-sections ${TUNES_LTO_OPTIONS} -nostartfiles -nostdlib -s -Wl,--gc-sections
                        -Wl,--subsystem,windows -Wl,-e,${entry} -Wl,-Map=$<TARGET_FILE:${name}>.map)
    # Lean files: one section with contents (cmake/program.ld) rather than
    # five, marked as code after the link (scripts/pe-code-section.py, as
    # the linker gives it the rights of data); no base relocations, as the program always loads at its own
    # base; no time stamp, so the same sources give the same file. The
    # alignments stay 512 in the file and 4096 in memory: with smaller ones
    # the loader maps the file flat, which leaves no room for the
    # zero-filled state, and Wine does not load the program.
    target_link_options(${name} PRIVATE -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/program.ld
                        -Wl,--disable-dynamicbase -Wl,--disable-reloc-section -Wl,--no-insert-timestamp)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/program.ld)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/pe-code-section.py $<TARGET_FILE:${name}>
      VERBATIM)
    target_link_libraries(${name} PRIVATE gcc)
  endfunction()
endif()
