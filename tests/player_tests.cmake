# Tests of the player and the six programs (included from tests/CMakeLists.txt).
add_library(player_reference STATIC player_reference.cpp)
target_include_directories(player_reference PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_reference PUBLIC
  player_ring synth_compact_rev1 synth_compact_rev1_tune6 synth_compact_rev2 synth_extended trackfile_programs)

tunes_test(player_servicing_test SOURCES player_servicing_test.cpp LIBS player_scripted)
tunes_test(player_program_test SOURCES player_program_test.cpp LIBS trackfile_programs trackfile_image)

# Our SDL layer's queue, its device callback called by hand (SDL's dummy driver).
if(NOT WIN32)
  find_package(SDL2 CONFIG REQUIRED)
  tunes_test(player_sdl_test SOURCES player_sdl_test.cpp LIBS SDL2::SDL2)
endif()

# Each program as the build makes it, on the scripted device (the facts
# headers are written by player/CMakeLists.txt).
foreach(program IN LISTS TUNES_BUILT_PROGRAMS)
  tunes_program_fact(engine ${program} engine)
  tunes_program_fact(song ${program} song)
  tunes_test(program_file_${program} PREFIX ${program}.
    SOURCES program_file_test.cpp ${PROJECT_SOURCE_DIR}/player/programs/program.cpp
    LIBS player_scripted player_reference ${engine} trackfile_${song})
  target_include_directories(program_file_${program} PRIVATE ${PROJECT_BINARY_DIR}/generated/programs/${program})
endforeach()

# End to end: the native programs through SDL's disk driver (label e2e).
add_executable(player_capture_check e2e/capture_check.cpp)
target_link_libraries(player_capture_check PRIVATE player_reference)

foreach(program IN ITEMS tune3 tune1)
  add_test(NAME player_e2e_sdl_disk_${program}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_disk_test.sh
                   $<TARGET_FILE:${program}> $<TARGET_FILE:player_capture_check> $<TARGET_FILE:tunetool> 5)
  set_tests_properties(player_e2e_sdl_disk_${program} PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)
endforeach()

# SIGINT and SIGTERM end the native programs, whatever SDL_NO_SIGNAL_HANDLERS
# says (SDL's disk driver, a few seconds).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME player_e2e_sdl_signals
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_signal_test.py
                 $<TARGET_FILE:tune3> $<TARGET_FILE:tune1>)
set_tests_properties(player_e2e_sdl_signals PROPERTIES LABELS e2e TIMEOUT 60)

# End to end through PulseAudio, native and under Wine (labels e2e, pulse).
# Needs what tests/e2e/setup.sh installs and the Windows programs, so it is
# registered only on request: tests/e2e/run.sh does all of it.
option(TUNES_E2E_PULSE "Register the PulseAudio and Wine end-to-end test" OFF)
if(TUNES_E2E_PULSE)
  set(TUNES_WINDOWS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-win CACHE PATH "Build tree of the 32-bit Windows programs")
  set(TUNES_WINDOWS64_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-win64 CACHE PATH "Build tree of the 64-bit Windows programs")
  add_test(NAME player_e2e_pulse
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/pulse_test.sh
                   --native $<TARGET_FILE_DIR:tune1>
                   --windows ${TUNES_WINDOWS_BUILD_DIR}/player
                   --windows64 ${TUNES_WINDOWS64_BUILD_DIR}/player
                   --checker $<TARGET_FILE:player_capture_check>
                   --tunetool $<TARGET_FILE:tunetool>)
  set_tests_properties(player_e2e_pulse PROPERTIES LABELS "e2e;pulse" TIMEOUT 900 RUN_SERIAL TRUE)
  # The one-buffer-per-poll programs and one that drains are heard soon after
  # they start, and without a gap after their first sound: the median of three
  # starts within 150 ms (some 35 ms on an idle machine, where a device that
  # plays silence until a whole callback is queued takes 190 ms or more),
  # each recording the song bit for bit.
  add_test(NAME player_e2e_pulse_start
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/start-latency.sh --runs 3 --limit 150
                   --check ${PROJECT_BINARY_DIR} $<TARGET_FILE_DIR:tune1> tune1 tune4 tune6)
  set_tests_properties(player_e2e_pulse_start PROPERTIES LABELS "e2e;pulse" TIMEOUT 300 RUN_SERIAL TRUE)
  # The Windows programs' form: within their size budgets (the 32-bit ones),
  # window-less, importing from KERNEL32 and WINMM only, stripped.
  foreach(tree IN ITEMS ${TUNES_WINDOWS_BUILD_DIR} ${TUNES_WINDOWS64_BUILD_DIR})
    get_filename_component(tree_name ${tree} NAME)
    add_test(NAME programs_size_${tree_name}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/size-report.sh ${tree}/program-sizes.txt --check)
    set_tests_properties(programs_size_${tree_name} PROPERTIES LABELS e2e)
  endforeach()
endif()
