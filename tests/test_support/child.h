#pragma once
// Running programs from tests: the tools under tests/tools, the program
// itself, and system commands (ffmpeg, openssl, Xvfb, ip). Everything goes
// through the platform's child processes, started with an argument vector
// and never through a shell.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace sv::test {

// `name` itself when it holds a '/', else the first executable of that name
// on PATH (the name unchanged when there is none, so starting it fails).
std::filesystem::path program_path(std::string_view name);

// Starts argv[0] (looked up on PATH) with the rest of argv as its arguments.
RunningChild start_command(const std::vector<std::string>& argv, const StartOptions& options = {});

// The same with standard output and standard error appended to `log`.
RunningChild start_logged(const std::vector<std::string>& argv, const std::filesystem::path& log,
                          bool own_group = false);

// Runs argv[0] (looked up on PATH) to its end.
ChildResult run_command(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Runs it with both streams discarded; true when it exited with status 0.
bool run_quietly(const std::vector<std::string>& argv);

// Runs it and gives its standard output (standard error is discarded).
std::string command_output(const std::vector<std::string>& argv);

}  // namespace sv::test
