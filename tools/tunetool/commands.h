// The tunetool commands; each returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace tunetool {

int RenderCommand(const std::vector<std::string> &args);
int InfoCommand(const std::vector<std::string> &args);
int BuildCommand(const std::vector<std::string> &args);
int DumpCommand(const std::vector<std::string> &args);
int PlayCommand(const std::vector<std::string> &args);

}  // namespace tunetool
