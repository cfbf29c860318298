#pragma once
// Running external programs (ffmpeg, ffprobe) as child processes: the
// program is started directly with an argument vector (no shell), standard
// input reads /dev/null, and no descriptor of ours above 2 reaches the child
// (a listening socket must never leak into a long-running tool).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sv {

enum class ChildOutput {
    inherit,  // the child writes to our own stream
    capture,  // collected into the result
    discard,  // sent to /dev/null
};

struct ChildOptions {
    ChildOutput standard_output = ChildOutput::inherit;
    ChildOutput standard_error = ChildOutput::inherit;
    // When set, a child still running after this long is killed.
    std::optional<std::chrono::milliseconds> time_limit;
};

struct ChildResult {
    bool started = false;    // the program could be started at all
    bool timed_out = false;  // killed because the time limit ran out
    int exit_code = -1;      // the exit status; -1 when it ended by a signal
    std::string output;      // captured standard output
    std::string errors;      // captured standard error

    // Started, ran to its end by itself, and exited with status 0.
    bool succeeded() const { return started && !timed_out && exit_code == 0; }
};

// Runs `program` with `arguments` (argv[1] onwards) and waits for it to end.
// Captured output is read while the child runs, so a child that writes more
// than a pipe holds never blocks.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const ChildOptions& options = {});

}  // namespace sv
