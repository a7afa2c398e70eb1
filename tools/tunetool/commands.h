// The tunetool commands; each returns the process exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tunetool/image_layer.h"

namespace tunetool {

int RenderCommand(const std::vector<std::string> &args);
int InfoCommand(const std::vector<std::string> &args);
int BuildCommand(const std::vector<std::string> &args);
int DumpCommand(const std::vector<std::string> &args);
int PlayCommand(const std::vector<std::string> &args);
int MeasureCommand(const std::vector<std::string> &args);

// A song text file compiled, or an input error naming FILE:LINE:COLUMN.
SongText CompileSongFile(const std::string &path);
// Its image, or an input error when it outgrows the song area.
std::vector<std::uint8_t> BuildImage(const std::string &path, const SongText &song);

}  // namespace tunetool
