# The song text compiler the build runs to make the programs' images, over
# the song-image layer alone (trackfile_image, trackfile/image_layer.cmake).
add_executable(songc ${CMAKE_CURRENT_LIST_DIR}/songc.cpp)
target_link_libraries(songc PRIVATE trackfile_image)
