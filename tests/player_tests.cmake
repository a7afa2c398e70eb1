# Tests of the player and the six programs (included from tests/CMakeLists.txt).
add_library(player_reference STATIC player_reference.cpp)
target_include_directories(player_reference PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_reference PUBLIC
  player_ring synth_compact1 synth_compact1_tune6 synth_compact2 synth_extended trackfile_programs)

tunes_test(player_servicing_test SOURCES player_servicing_test.cpp LIBS player_scripted)
tunes_test(player_program_test SOURCES player_program_test.cpp LIBS player_scripted player_reference)
