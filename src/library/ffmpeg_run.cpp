/*
 * Runs ffmpeg on a temporary path under a time limit and reports the child's success to
 * write_through_temporary, which decides whether the output is replaced.
 */
#include "library/ffmpeg_run.h"

#include "library/prep_files.h"
#include "platform/child_process.h"

namespace sv {
namespace fs = std::filesystem;

bool run_ffmpeg_to(const fs::path& ffmpeg, const OutputArguments& arguments, const fs::path& output,
                   std::chrono::milliseconds time_limit) {
    return write_through_temporary(output, [&](const fs::path& temp) {
        ChildOptions options;
        options.time_limit = time_limit;
        return run_child(ffmpeg, arguments(temp), options).succeeded();
    });
}

}  // namespace sv
