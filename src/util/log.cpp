/*
 * Writes each line and its newline in one locked call and flushes it, so lines appear at once.
 */
#include "util/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace sv {

void log_line(std::string_view line) {
    static std::mutex mutex;
    std::string text(line);
    text.push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace sv
