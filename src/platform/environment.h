#pragma once
// What the program learns from its surroundings: environment variables, its
// own location, the processors it may use and its data folder.

#include <filesystem>
#include <optional>
#include <string>

namespace sv {

std::optional<std::string> env_var(const char* name);

// The running program file (the target of /proc/self/exe), when it can be
// had. After the file has been replaced on disk the kernel reports the old
// one as "PATH (deleted)"; the path itself is answered then.
std::optional<std::filesystem::path> running_program_path();

// The folder that holds the running program file, when it can be had.
std::optional<std::filesystem::path> program_folder();

// This computer's host name as the system reports it; empty when it has none.
std::string this_host_name();

// Logical processors this process may run on, when that can be had.
std::optional<unsigned> logical_processor_count();

// The per-user data folder ($XDG_DATA_HOME or ~/.local/share, joined with
// "com.solvarine.app"), created with mode 0700; the current directory when no
// such folder can be named.
std::filesystem::path default_data_folder();

}  // namespace sv
