#pragma once
// Running external programs (ffmpeg, ffprobe) as child processes: the
// program is started directly with an argument vector (no shell), standard
// input reads /dev/null, and no descriptor of ours above 2 reaches the child
// (a listening socket must never leak into a long-running tool).
//
// No child outlives the program: every running child is known here, and
// end_child_processes() kills them all when the program ends. A child of
// run_child() also dies the moment the thread that started it ends, so a
// crash or a kill -9 of the program takes it along.

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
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
    // At most this much of each captured stream is kept; the rest is read
    // and dropped, so the child never blocks on a full pipe.
    std::size_t capture_limit = std::numeric_limits<std::size_t>::max();
};

struct ChildResult {
    bool started = false;    // the program could be started at all
    bool timed_out = false;  // killed because the time limit ran out
    int exit_code = -1;      // the exit status; -1 when it ended by a signal
    std::string output;      // captured standard output
    std::string errors;      // captured standard error
    bool truncated = false;  // a captured stream went beyond the capture limit

    // Started, ran to its end by itself, and exited with status 0.
    bool succeeded() const { return started && !timed_out && exit_code == 0; }
};

// Runs `program` with `arguments` (argv[1] onwards) and waits for it to end.
// Captured output is read while the child runs, so a child that writes more
// than a pipe holds never blocks. `program` is a path: PATH is not searched.
// The child leads a process group of its own; when the time limit runs out
// the whole group is killed, the child and whatever it started. It is killed
// as well when the calling thread ends (it waits here, so only when our
// process dies). Not started once end_child_processes() has run.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const ChildOptions& options = {});

// How a child that keeps running alongside us is connected.
struct StartOptions {
    // Standard input is empty unless this is set; then write_input() feeds it.
    bool input_pipe = false;
    // `capture` makes standard output a pipe that read_output() reads.
    ChildOutput standard_output = ChildOutput::inherit;
    ChildOutput standard_error = ChildOutput::inherit;  // capture is not offered: it counts as discard
    // When set, standard error is appended to this file (created when
    // missing), and so is standard output unless it is captured.
    std::filesystem::path log_file;
    // The child leads a process group of its own; signals go to the whole
    // group, and what is left of it is killed once the child has ended.
    bool own_group = false;
    // When set, the child's whole environment, one "NAME=value" a text;
    // otherwise the child inherits ours.
    std::optional<std::vector<std::string>> environment;
};

// A child process started by start_child(). Destroying one that still runs
// stops it as stop(SIGTERM) does with a two-second grace, so no child
// outlives its owner.
class RunningChild {
public:
    RunningChild() = default;
    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&& other) noexcept;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild();

    // Started and not yet waited for.
    bool running() const { return pid_ > 0; }
    // The process id while it runs; -1 otherwise.
    int pid() const { return pid_; }

    // Writes all of `text` to its standard input; false when that fails.
    bool write_input(std::string_view text);
    // Closes its standard input (many programs end at the end of input).
    void close_input();
    // Appends what arrives on its standard output within `limit`; false
    // when nothing came in time or the output has ended.
    bool read_output(std::string& into, std::chrono::milliseconds limit);

    // Its exit status if it ends within `limit` (-1 when a signal ended it);
    // nothing while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Sends `signal` (to the group when it has one), waits up to `grace` for
    // it to end and kills it after that. The exit status; -1 when a signal
    // ended it or it was not running.
    int stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    friend RunningChild start_child(const std::filesystem::path&, const std::vector<std::string>&,
                                    const StartOptions&);
    void reset();
    void finish();

    int pid_ = -1;
    bool own_group_ = false;
    int input_ = -1;
    int output_ = -1;
};

// Starts `program` with `arguments` and returns at once; the result is not
// running() when the program could not be started (or end_child_processes()
// has run). Standard input is /dev/null unless asked otherwise, and, as with
// run_child(), no descriptor of ours above 2 reaches the child.
// Such a child does not die with the thread that started it, as run_child's
// do: its owner is often a short-lived thread while the RunningChild lives
// on. It ends when its RunningChild is destroyed, at end_child_processes(),
// or, if our process is killed outright, not by itself: a caller that needs
// that too must end it through its input or a watch of its own.
RunningChild start_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const StartOptions& options = {});

// For the program's end: kills every child that still runs (its whole group
// when it leads one) with SIGKILL, and from then on starts no new child. It
// does not wait for them; whoever waits for a child reaps it.
void end_child_processes();

}  // namespace sv
