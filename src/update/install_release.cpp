/*
 * Picks the file to replace, the given path or the running program's own, and reads its mode
 * first: a failure there stops the replacement, and the mode is handed on for the new file.
 */
#include "update/install_release.h"

#include "platform/environment.h"
#include "platform/files.h"

namespace sv {

std::string install_program(const std::filesystem::path& target, std::string_view program) {
    std::filesystem::path path = target;
    if (path.empty()) {
        const auto running = running_program_path();
        if (!running) return "the location of the running program is unknown";
        path = *running;
    }
    const auto mode = file_mode(path);
    if (!mode) return "can't find the installed program at " + path.string();
    return replace_file_atomically(path, program, *mode);
}

}  // namespace sv
