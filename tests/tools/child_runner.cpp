// Started by the child-process tests: runs one program through run_child
// and waits for it, as the server runs its media tools.
// Usage: child_runner TIME_LIMIT_MS PROGRAM [ARGS...]   (0: no time limit)
// Prints "started:S timed_out:T exit:E" when the program has ended.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TIME_LIMIT_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    sv::ChildOptions options;
    const long limit = std::atol(argv[1]);
    if (limit > 0) options.time_limit = std::chrono::milliseconds(limit);
    const std::vector<std::string> arguments(argv + 3, argv + argc);
    const sv::ChildResult result = sv::run_child(argv[2], arguments, options);
    std::printf("started:%d timed_out:%d exit:%d\n", result.started ? 1 : 0, result.timed_out ? 1 : 0,
                result.exit_code);
    return 0;
}
