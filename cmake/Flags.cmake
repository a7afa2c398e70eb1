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
