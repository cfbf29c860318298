#pragma once
// One ffmpeg run that writes one output file. The run writes under a
// temporary name in the output's folder and the result is renamed into place
// only when the run succeeded, so neither a crash nor a reader at the same
// moment ever sees a half-written file under the real name.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sv {

// Picture renders (photo thumbnails and display pictures) run on HTTP
// workers; a decode that hangs is killed after this long.
inline constexpr std::chrono::seconds picture_render_time_limit{30};

// The argument list of a run, given the file it must write.
using OutputArguments = std::function<std::vector<std::string>(const std::filesystem::path& output)>;

// Runs ffmpeg (standard output and error inherited, standard input on
// /dev/null) for at most `time_limit`: every run has one, as the files it
// reads are the user's to choose. Success: the child started, exited with
// 0 within the time limit, wrote its output, and the output was renamed to
// `output`. On failure the temporary file is removed and `output` is left
// as it was.
bool run_ffmpeg_to(const std::filesystem::path& ffmpeg, const OutputArguments& arguments,
                   const std::filesystem::path& output, std::chrono::milliseconds time_limit);

}  // namespace sv
