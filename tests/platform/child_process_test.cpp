/*
 * Checks how child processes are started, fed, read, timed and ended, through two ways in:
 * run_child blocks until the child is done and returns a ChildResult, while start_child hands back
 * a RunningChild to read, write, wait for and stop. Tests of arguments, environment and
 * descriptors start the helper at reporter, which prints tagged lines that lines_with picks out of
 * the captured text. Tests of signals and limits have a shell print a pid, which process_alive
 * then polls. With a RunningChild the output is drained to its end before wait, since a child
 * blocked on a full pipe would never exit.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "test_support/processes.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace sv {
namespace {

const std::filesystem::path reporter = std::filesystem::path(SOLVARINE_TEST_TOOLS_DIR) / "child_report";
const std::filesystem::path runner = std::filesystem::path(SOLVARINE_TEST_TOOLS_DIR) / "child_runner";
using test::process_alive;

// Standard error is dropped and no time limit is set unless a test asks, so a test that reads the
// errors field must pass capture as the second argument.
ChildOptions opts(ChildOutput out, ChildOutput err = ChildOutput::discard,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    ChildOptions o;
    o.standard_output = out;
    o.standard_error = err;
    o.time_limit = limit;
    return o;
}

// Returns what follows the prefix on each matching line, in order. With "arg:" the line "arg:two
// words" gives "two words", and a bare "arg:" gives an empty string, so empty arguments still
// count.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start of the line, so a prefix
        // in the middle of a line is not taken for a tag.
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

TEST(ChildProcess, ArgumentsArriveOneByOneWithoutAShell) {
    // A shell would split, expand or run several of these, and the last checks that an empty
    // argument is not dropped. None may hold a line break, because lines_with reads the report
    // line by line.
    const std::vector<std::string> args = {"plain", "two words", "a\"quote'", "; rm -rf /", "$(echo no)", "*", ""};
    const ChildResult r = run_child(reporter, args, opts(ChildOutput::capture));
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(lines_with(r.output, "arg:"), args);
}

TEST(ChildProcess, StandardInputIsEmptyAndNoDescriptorLeaks) {
    // Descriptors opened without close-on-exec, as a careless library might.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    // The pipe and the socket stay open until run_child returns. Closed any earlier, they could
    // not reach the child and the check would prove nothing.
    const ChildResult r = run_child(reporter, {}, opts(ChildOutput::capture));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(sock);
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(lines_with(r.output, "stdin:"), std::vector<std::string>{"0"});
    // The stdin: line above shows that the report came through, so an empty list here means no
    // extra descriptor and not lost output.
    EXPECT_EQ(lines_with(r.output, "fd:"), std::vector<std::string>{});
}

TEST(ChildProcess, StreamsAreCapturedOrDiscarded) {
    const ChildResult both = run_child(reporter, {"x"},
                                       opts(ChildOutput::capture, ChildOutput::capture));
    EXPECT_EQ(both.errors, "to stderr\n");
    const ChildResult dropped = run_child(reporter, {"x"},
                                          opts(ChildOutput::discard, ChildOutput::discard));
    // The child did run to its end, so the empty strings below come from discarding and not from a
    // failed start.
    EXPECT_TRUE(dropped.succeeded());
    EXPECT_EQ(dropped.output, "");
    EXPECT_EQ(dropped.errors, "");
}

TEST(ChildProcess, ExitStatusAndStartFailure) {
    const ChildResult seven = run_child(reporter, {"exit7"}, opts(ChildOutput::discard));
    EXPECT_TRUE(seven.started);
    EXPECT_EQ(seven.exit_code, 7);
    EXPECT_FALSE(seven.succeeded());

    const ChildResult missing = run_child("/nonexistent/tool", {"-y"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.succeeded());
    // The program is a path: a bare name is not looked up on PATH.
    EXPECT_FALSE(run_child("true", {}).started);
    // This path exists but cannot be executed, so a failed exec too has to show up as not started,
    // and not as some exit code of the child.
    EXPECT_FALSE(run_child("/dev/null", {}).started);

    // Here $$ is the shell's own pid, so it dies by the signal and leaves no exit status. The -1
    // keeps that case apart from the 0 to 255 of a normal exit.
    const ChildResult killed = run_child("/bin/sh", {"-c", "kill -9 $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.exit_code, -1);
    EXPECT_FALSE(killed.succeeded());
}

TEST(ChildProcess, OutputLargerThanAPipeIsReadWhileTheChildRuns) {
    // Both streams have to be drained side by side. Reading output to its end first would hang:
    // the shell keeps that stream open while the second head fills the error pipe, which by
    // default holds 64 KiB on Linux.
    const ChildResult r = run_child("/bin/sh", {"-c", "head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2"},
                                    opts(ChildOutput::capture, ChildOutput::capture));
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.output.size(), 1000000u);
    EXPECT_EQ(r.errors.size(), 300000u);
    EXPECT_FALSE(r.truncated);

    // Beyond the capture limit the rest is read and dropped: the child runs
    // to its end and only the limit is kept.
    ChildOptions limited = opts(ChildOutput::capture, ChildOutput::capture);
    limited.capture_limit = 65536;
    const ChildResult cut =
        run_child("/bin/sh", {"-c", "head -c 50000000 /dev/zero; head -c 1000 /dev/zero >&2"}, limited);
    ASSERT_TRUE(cut.succeeded());
    EXPECT_EQ(cut.output.size(), 65536u);
    // The limit counts for each stream by itself: these 1000 bytes are kept whole although the
    // output has used up its 65536. One cut stream is enough to set the truncated flag.
    EXPECT_EQ(cut.errors.size(), 1000u);
    EXPECT_TRUE(cut.truncated);
}

TEST(ChildProcess, TimeLimitKillsAHangingChild) {
    // With capture there is a pipe to read during the wait; with inherit, and errors discarded,
    // there is none. The 200 ms limit has to cut the sleep short either way.
    for (ChildOutput out : {ChildOutput::capture, ChildOutput::inherit}) {
        const ChildResult r = run_child("/bin/sleep", {"30"},
                                        opts(out, ChildOutput::discard, std::chrono::milliseconds(200)));
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.timed_out);
        EXPECT_FALSE(r.succeeded());
    }
    const ChildResult quick = run_child("/bin/true", {}, opts(ChildOutput::inherit, ChildOutput::inherit, std::chrono::seconds(30)));
    EXPECT_TRUE(quick.succeeded());
    EXPECT_FALSE(quick.timed_out);
}

// The first line of a process id that `text` starts with.
int first_pid(const std::string& text) { return std::atoi(text.c_str()); }

TEST(ChildProcess, TimeLimitEndsWhatTheChildStartedToo) {
    // The shell puts one sleep in the background, prints its pid with $! and stays busy with a
    // second. Killing only the shell would leave the first one running, still holding the write
    // end of the captured output.
    const ChildResult r = run_child("/bin/sh", {"-c", "sleep 100 & echo $!; sleep 100"},
                                    opts(ChildOutput::capture, ChildOutput::discard, std::chrono::milliseconds(300)));
    EXPECT_TRUE(r.timed_out);
    // What was captured before the limit struck is kept, which is why the pid can be read. Text
    // without a number gives 0, so the assertion stops the test before a wrong pid is polled.
    const int grandchild = first_pid(r.output);
    ASSERT_GT(grandchild, 0) << r.output;
    // The grandchild is not a direct child of this process and cannot be waited for, so its end is
    // polled.
    EXPECT_TRUE(test::wait_until("the grandchild to end", [&] { return !process_alive(grandchild); },
                                 std::chrono::seconds(2)));
}

TEST(ChildProcess, AChildDiesWithItsKilledParent) {
    // The runner waits in run_child for a shell that names itself and then
    // becomes a long sleep; the runner is killed outright, as a crash would.
    StartOptions options;
    options.standard_output = ChildOutput::capture;
    // Since exec keeps the pid, the number the shell prints also names the sleep it turns into.
    RunningChild parent = start_child(runner, {"0", "/bin/sh", "-c", "echo $$; exec sleep 100"}, options);
    ASSERT_TRUE(parent.running());
    std::string text;
    // A line may arrive in pieces, so reading goes on until a line break. A false return ends the
    // loop too, and the assertion on the pid then reports the failure.
    while (text.find('\n') == std::string::npos && parent.read_output(text, std::chrono::seconds(10))) {
    }
    const int child = first_pid(text);
    ASSERT_GT(child, 0) << text;
    ASSERT_TRUE(process_alive(child));
    // SIGKILL cannot be caught, so the runner gets no chance to clean up; whatever ends its child
    // must have been set up beforehand.
    parent.stop(SIGKILL);
    EXPECT_TRUE(test::wait_until("the child of the killed parent to end", [&] { return !process_alive(child); },
                                 std::chrono::seconds(2)));
    // Should the check above fail, this keeps the sleep from outliving the test.
    if (process_alive(child)) ::kill(child, SIGKILL);
}

// Ending the children is for good, so it runs in a process of its own.
TEST(ChildProcessDeathTest, EndingKillsEveryChildAndStartsNoMore) {
    // In this style the test binary is started afresh for the death test, so threads and children
    // of earlier tests play no part in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fresh process makes a folder of its own and leaves through _Exit, which runs no
    // destructors, so the statement below removes it by hand.
    const test::TempDir folder;
    const std::filesystem::path pid_file = folder / "pid";
    // A gtest failure inside the statement would stay in that other process. Exit code 1 does
    // reach the parent, which expects 0.
    const auto check = [](bool holds, const char* what) {
        if (holds) return;
        std::fprintf(stderr, "failed: %s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    };
    // Both children must be up before end_child_processes is called; otherwise a refused start
    // could pass for a killed child.
    EXPECT_EXIT(
        {
            std::atomic<bool> waited{false};
            ChildResult result;
            std::thread waiter([&] {
                // The result is written by this thread and read only after the join, so it needs
                // no lock.
                result = run_child("/bin/sh", {"-c", "echo $$ > " + pid_file.string() + "; exec sleep 30"});
                waited = true;
            });
            RunningChild kept = start_child("/bin/sleep", {"30"});
            check(kept.running(), "start_child started");
            check(test::wait_until("the pid file", [&] { return !test::read_text(pid_file).empty(); }),
                  "the run_child child started");

            end_child_processes();
            check(test::wait_until("run_child to return", [&] { return waited.load(); }, std::chrono::seconds(2)),
                  "run_child's child ended");
            waiter.join();
            check(result.started && result.exit_code == -1, "run_child's child was killed");
            check(kept.wait(std::chrono::seconds(2)).has_value(), "start_child's child ended");

            check(!run_child("/bin/true", {}).started, "no run_child afterwards");
            check(!start_child("/bin/true", {}).running(), "no start_child afterwards");
            std::error_code ec;
            std::filesystem::remove_all(folder.path(), ec);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Everything the child wrote to its standard output until it closed it.
std::string all_output(RunningChild& child) {
    std::string out;
    // Each call adds to what is already there, and the ten seconds limit a single read, not the
    // whole output.
    while (child.read_output(out, std::chrono::seconds(10))) {
    }
    return out;
}

TEST(RunningChild, InputAndOutputPipesCarryEveryByte) {
    StartOptions options;
    options.input_pipe = true;
    options.standard_output = ChildOutput::capture;
    RunningChild cat = start_child("/bin/cat", {}, options);
    ASSERT_TRUE(cat.running());
    std::string sent;
    for (int i = 0; i < 5000; ++i) sent += "line " + std::to_string(i) + "\n";
    // Read while writing: more than a pipe holds goes through.
    std::string received;
    std::thread reader([&] { received = all_output(cat); });
    EXPECT_TRUE(cat.write_input(sent));
    // The child copies until its input ends, so this must come before the join; the reader would
    // otherwise sit waiting for more.
    cat.close_input();
    reader.join();
    EXPECT_EQ(received, sent);
    EXPECT_EQ(cat.wait(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(cat.running());
    EXPECT_FALSE(cat.write_input("more"));

    // Writing to a child that has ended fails, and this process goes on.
    StartOptions input_only;
    input_only.input_pipe = true;
    RunningChild ended = start_child("/bin/true", {}, input_only);
    EXPECT_EQ(ended.wait(std::chrono::seconds(10)), 0);
    // A plain write to a pipe without a reader raises SIGPIPE, which by default ends the process;
    // here a false return has to take its place.
    EXPECT_FALSE(ended.write_input("nobody reads this"));
}

TEST(RunningChild, NoDescriptorLeaksAndStandardInputIsEmpty) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    StartOptions options;
    options.standard_output = ChildOutput::capture;
    // The pipe can be closed as soon as this returns, because a child gets its copies of
    // descriptors when it is started.
    RunningChild child = start_child(reporter, {"one arg"}, options);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    const std::string out = all_output(child);
    EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(lines_with(out, "arg:"), std::vector<std::string>{"one arg"});
    EXPECT_EQ(lines_with(out, "stdin:"), std::vector<std::string>{"0"});
    EXPECT_EQ(lines_with(out, "fd:"), std::vector<std::string>{});
}

TEST(RunningChild, EnvironmentIsOursOrExactlyTheOneGiven) {
    ASSERT_EQ(::setenv("SV_CHILD_TEST_MARK", "from the parent", 1), 0);
    struct Case {
        std::optional<std::vector<std::string>> given;
        bool inherits;
    };
    // No value and an empty list differ: the first passes on our environment, the second gives the
    // child none at all. The last case checks that spaces, a second equals sign and an empty value
    // arrive whole.
    const Case cases[] = {
        {std::nullopt, true},
        {std::vector<std::string>{}, false},
        {std::vector<std::string>{"PATH=/nonexistent", "TWO WORDS=a b=c", "EMPTY="}, false},
    };
    for (const Case& c : cases) {
        StartOptions options;
        options.standard_output = ChildOutput::capture;
        options.environment = c.given;
        RunningChild child = start_child(reporter, {}, options);
        ASSERT_TRUE(child.running());
        const std::string out = all_output(child);
        EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
        const std::vector<std::string> seen = lines_with(out, "env:");
        if (c.inherits) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), "SV_CHILD_TEST_MARK=from the parent"), seen.end());
        } else {
            // Exact equality also proves that the order is kept and that nothing was added, such
            // as the mark set above.
            EXPECT_EQ(seen, *c.given);
        }
    }
    ::unsetenv("SV_CHILD_TEST_MARK");
}

TEST(RunningChild, LogFileTakesBothStreamsOrOnlyErrorsBesideACapture) {
    test::TempDir dir;
    StartOptions options;
    options.log_file = dir / "both.txt";
    RunningChild both = start_child(reporter, {"x"}, options);
    EXPECT_EQ(both.wait(std::chrono::seconds(10)), 0);
    RunningChild again = start_child(reporter, {"y"}, options);  // appended, not replaced
    EXPECT_EQ(again.wait(std::chrono::seconds(10)), 0);
    const std::string logged = test::read_text(dir / "both.txt");
    EXPECT_EQ(lines_with(logged, "arg:"), (std::vector<std::string>{"x", "y"}));
    // The prefix is the whole line here, so nothing remains after it: two empty strings stand for
    // two such lines, one from each run.
    EXPECT_EQ(lines_with(logged, "to stderr"), (std::vector<std::string>{"", ""}));

    options.log_file = dir / "errors.txt";
    options.standard_output = ChildOutput::capture;
    RunningChild split = start_child(reporter, {"z"}, options);
    const std::string out = all_output(split);
    EXPECT_EQ(split.wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(lines_with(out, "arg:"), std::vector<std::string>{"z"});
    EXPECT_EQ(test::read_text(dir / "errors.txt"), "to stderr\n");
}

TEST(RunningChild, WaitStopAndStartFailure) {
    RunningChild sleeper = start_child("/bin/sleep", {"30"});
    ASSERT_TRUE(sleeper.running());
    // Unlike the time limit of run_child, a wait that runs out leaves the child alone, so the same
    // object can still be stopped afterwards.
    EXPECT_EQ(sleeper.wait(std::chrono::milliseconds(50)), std::nullopt);
    EXPECT_TRUE(sleeper.running());
    EXPECT_EQ(sleeper.stop(SIGTERM), -1);  // ended by the signal
    EXPECT_FALSE(sleeper.running());
    EXPECT_EQ(sleeper.stop(SIGTERM), -1);  // nothing left to stop

    // A child that ignores the polite signal is killed after the grace.
    StartOptions capture;
    capture.standard_output = ChildOutput::capture;
    // An ignored signal stays ignored across exec, so the sleep ignores it as well. Reading
    // "ready" first makes sure the trap is set; a signal sent earlier would end the shell at once
    // and never reach the grace period.
    RunningChild stubborn = start_child("/bin/sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"}, capture);
    std::string ready;
    ASSERT_TRUE(stubborn.read_output(ready, std::chrono::seconds(10)));
    EXPECT_EQ(stubborn.stop(SIGTERM, std::chrono::milliseconds(100)), -1);
    EXPECT_FALSE(stubborn.running());

    RunningChild seven = start_child("/bin/sh", {"-c", "exit 7"});
    EXPECT_EQ(seven.wait(std::chrono::seconds(10)), 7);

    RunningChild missing = start_child("/nonexistent/tool", {});
    EXPECT_FALSE(missing.running());
    // No value comes back both when time runs out and when nothing was started; running() tells
    // the two apart.
    EXPECT_EQ(missing.wait(std::chrono::seconds(1)), std::nullopt);
}

// Whether a process of this id is still there (and not a zombie).
TEST(RunningChild, AGroupEndsWithEverythingItStarted) {
    for (bool by_destructor : {false, true}) {
        StartOptions options;
        options.standard_output = ChildOutput::capture;
        options.own_group = true;
        // Held in an optional so that one round can destroy the object in the middle of the test.
        std::optional<RunningChild> parent;
        // The grandchild ignores the polite signal; only the group's end takes it.
        parent.emplace(start_child("/bin/sh", {"-c", "(trap '' TERM; exec sleep 30) & echo $!; wait"}, options));
        std::string text;
        while (text.find('\n') == std::string::npos && parent->read_output(text, std::chrono::seconds(10))) {
        }
        // Unlike first_pid, this throws on text without a number, so a missing pid ends the test
        // here.
        const pid_t grandchild = std::stoi(text);
        ASSERT_TRUE(process_alive(grandchild));
        if (by_destructor) {
            // Dropping the object while its child still runs has to end the whole group, just as
            // an explicit stop does.
            parent.reset();
        } else {
            parent->stop(SIGTERM);
        }
        EXPECT_TRUE(test::wait_until("the grandchild to end", [&] { return !process_alive(grandchild); },
                                     std::chrono::seconds(5)))
            << (by_destructor ? "destroyed" : "stopped");
    }
}

}  // namespace
}  // namespace sv
