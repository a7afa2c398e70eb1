# The song text compiler the build runs to make the programs' images, over
# the song-image layer alone.
include(${PROJECT_SOURCE_DIR}/trackfile/image_layer.cmake)
add_executable(songc ${CMAKE_CURRENT_LIST_DIR}/songc.cpp)
target_link_libraries(songc PRIVATE trackfile_image)
