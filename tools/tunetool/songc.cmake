# The song text compiler the build runs to make the programs' images: the
# song text code of tunetool, without the images themselves.
include(${PROJECT_SOURCE_DIR}/trackfile/image_format.cmake)
add_library(tunetool_songs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/song_image.cpp ${CMAKE_CURRENT_LIST_DIR}/event_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/note_names.cpp ${CMAKE_CURRENT_LIST_DIR}/song_text_lexer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/song_text_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/song_text_writer.cpp)
target_include_directories(tunetool_songs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tunetool_songs PUBLIC trackfile_format)

add_executable(songc ${CMAKE_CURRENT_LIST_DIR}/songc.cpp)
target_link_libraries(songc PRIVATE tunetool_songs)
