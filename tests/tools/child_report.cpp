// Started by the child-process tests: reports what the child was given.
// Prints one "arg:" line per argument, "stdin:" with the number of bytes
// standard input held, "fd:" for every open descriptor above 2, and writes
// "to stderr" on standard error, and one "env:" line per variable of its
// environment.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("arg:%s\n", argv[i]);

    std::size_t total = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    std::printf("stdin:%zu\n", total);

    DIR* dir = ::opendir("/proc/self/fd");
    if (dir) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own) std::printf("fd:%d\n", fd);
        }
        ::closedir(dir);
    }
    for (char** variable = environ; *variable != nullptr; ++variable) std::printf("env:%s\n", *variable);
    std::fputs("to stderr\n", stderr);
    return argc > 1 && std::string(argv[1]) == "exit7" ? 7 : 0;
}
