#include "platform/child_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

namespace sv {
namespace {

const std::filesystem::path reporter = std::filesystem::path(SOLVARINE_TEST_TOOLS_DIR) / "child_report";

ChildOptions opts(ChildOutput out, ChildOutput err = ChildOutput::discard,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    ChildOptions o;
    o.standard_output = out;
    o.standard_error = err;
    o.time_limit = limit;
    return o;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

TEST(ChildProcess, ArgumentsArriveOneByOneWithoutAShell) {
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
    const ChildResult r = run_child(reporter, {}, opts(ChildOutput::capture));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(sock);
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(lines_with(r.output, "stdin:"), std::vector<std::string>{"0"});
    EXPECT_EQ(lines_with(r.output, "fd:"), std::vector<std::string>{});
}

TEST(ChildProcess, StreamsAreCapturedOrDiscarded) {
    const ChildResult both = run_child(reporter, {"x"},
                                       opts(ChildOutput::capture, ChildOutput::capture));
    EXPECT_EQ(both.errors, "to stderr\n");
    const ChildResult dropped = run_child(reporter, {"x"},
                                          opts(ChildOutput::discard, ChildOutput::discard));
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

    const ChildResult killed = run_child("/bin/sh", {"-c", "kill -9 $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.exit_code, -1);
    EXPECT_FALSE(killed.succeeded());
}

TEST(ChildProcess, OutputLargerThanAPipeIsReadWhileTheChildRuns) {
    const ChildResult r = run_child("/bin/sh", {"-c", "head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2"},
                                    opts(ChildOutput::capture, ChildOutput::capture));
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.output.size(), 1000000u);
    EXPECT_EQ(r.errors.size(), 300000u);
}

TEST(ChildProcess, TimeLimitKillsAHangingChild) {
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

}  // namespace
}  // namespace sv
