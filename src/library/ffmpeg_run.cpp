#include "library/ffmpeg_run.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "library/prep_files.h"
#include "platform/child_process.h"
#include "util/number_format.h"

namespace sv {
namespace fs = std::filesystem;

fs::path temporary_output_path(const fs::path& output) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1);
    const std::string name = output.stem().string() + ".part-" + format_int(::getpid()) + "-" + format_uint(n) +
                             output.extension().string();
    return output.parent_path() / name;
}

bool run_ffmpeg_to(const fs::path& ffmpeg, const OutputArguments& arguments, const fs::path& output,
                   std::optional<std::chrono::milliseconds> time_limit) {
    const fs::path temp = temporary_output_path(output);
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
