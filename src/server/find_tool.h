#pragma once
// Finding the ffmpeg and ffprobe programs.

#include <filesystem>
#include <optional>
#include <string>

namespace sv {

// Looks for `name` beside the program, then in the program's "bin" folder,
// then in each folder of `path_variable` (":"-separated, double quotes
// around an entry removed, empty entries ignored). The first candidate that
// is a regular file (links followed) wins.
std::optional<std::filesystem::path> find_tool(const std::optional<std::filesystem::path>& program_folder,
                                               const std::string& name,
                                               const std::optional<std::string>& path_variable);

// The same with this program's folder and the PATH environment variable.
std::optional<std::filesystem::path> find_tool(const std::string& name);

// "[media] ffmpeg "..." / ffprobe "..."" or the not-found line.
std::string tools_log_line(const std::optional<std::filesystem::path>& ffmpeg,
                           const std::optional<std::filesystem::path>& ffprobe);

}  // namespace sv
