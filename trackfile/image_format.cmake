# The image formats' names and sizes (trackfile/image_format.*), for the song
# compiler and everything above it; included by tools/tunetool/songc.cmake,
# which cross builds compile on their own.
add_library(trackfile_format STATIC ${PROJECT_SOURCE_DIR}/trackfile/image_format.cpp)
target_include_directories(trackfile_format PUBLIC ${PROJECT_SOURCE_DIR})
