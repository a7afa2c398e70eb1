# The song-image layer: the formats, the codec, the rules of an image, the
# song text and the names of events and notes. The engines' users stand on
# it (tunetool, tests, benchmarks) and so does the song compiler. Every build
# defines it here (trackfile/CMakeLists.txt), and so does the song compiler's
# own project that cross builds run on the build machine
# (tools/tunetool/songc-host).
set(dir ${PROJECT_SOURCE_DIR}/trackfile)
add_library(trackfile_image STATIC
  ${dir}/image_format.cpp ${dir}/song_image.cpp ${dir}/image_summary.cpp
  ${dir}/event_names.cpp ${dir}/note_names.cpp
  ${dir}/song_text_lexer.cpp ${dir}/song_text_parser.cpp ${dir}/song_text_writer.cpp)
target_include_directories(trackfile_image PUBLIC ${PROJECT_SOURCE_DIR})
# The song text reports its errors as exceptions, which the Windows programs'
# flags leave out.
if(COMMAND tunes_standard_cxx)
  tunes_standard_cxx(trackfile_image)
endif()
