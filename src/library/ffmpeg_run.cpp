#include "library/ffmpeg_run.h"

#include <cstdio>
#include <system_error>

#include "library/prep_files.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace sv {
namespace fs = std::filesystem;

bool run_ffmpeg_to(const fs::path& ffmpeg, const OutputArguments& arguments, const fs::path& output,
                   std::optional<std::chrono::milliseconds> time_limit) {
    const fs::path temp = temporary_path_beside(output);
    ChildOptions options;
    options.time_limit = time_limit;
    const ChildResult run = run_child(ffmpeg, arguments(temp), options);
    std::error_code ec;
    const bool written = run.succeeded() && fs::is_regular_file(temp, ec);
    if (written && std::rename(temp.c_str(), output.c_str()) == 0) return true;
    remove_quietly(temp);
    return false;
}

}  // namespace sv
