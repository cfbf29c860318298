// Times a folder scan to a published index against `find DIR -type f` on the
// same tree of empty media files (warm cache, best of 5 each) and prints the
// ratio. Usage: bench_scan [files] [folders]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library/scan.h"
#include "server/app_state.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A mix of the names cameras, phones and people give files.
std::string file_name(int folder, int i) {
    char buf[96];
    switch (i % 6) {
        case 0:
            std::snprintf(buf, sizeof buf, "IMG_2023%02d%02d_%02d%02d%02d.jpg", 1 + folder % 12, 1 + i % 28, i % 24,
                          i % 60, folder % 60);
            break;
        case 1:
            std::snprintf(buf, sizeof buf, "VID_2022%02d%02d_%06d.mp4", 1 + i % 12, 1 + folder % 28, i * 7);
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "DSC%05d.JPG", folder * 100 + i);
            break;
        case 3:
            std::snprintf(buf, sizeof buf, "Summer holiday at the lake %d-%d.png", folder, i);
            break;
        case 4:
            std::snprintf(buf, sizeof buf, "%08x%08x.jpeg", 0x9e3779b9u * static_cast<unsigned>(folder),
                          0x85ebca6bu * static_cast<unsigned>(i));
            break;
        default:
            std::snprintf(buf, sizeof buf, "Screenshot_2024-%02d-%02d-%02d%02d%02d.png", 1 + i % 12, 1 + folder % 28,
                          i % 24, i % 60, i % 60);
            break;
    }
    return buf;
}

void make_tree(const fs::path& root, int files, int folders) {
    for (int f = 0; f < folders; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "Folder_%04d", f);
        const fs::path dir = root / name;
        fs::create_directory(dir);
        const int count = files / folders + (f < files % folders ? 1 : 0);
        for (int i = 0; i < count; ++i) {
            const int fd = ::open((dir / file_name(f, i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
}

// `find DIR -type f`, and with `stat` set, the same printing each file's size
// and time (which reads every file's metadata, as the scan must).
double run_find(const std::string& dir, bool stat = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* plain[] = {"find", dir.c_str(), "-type", "f", nullptr};
    const char* with_stat[] = {"find", dir.c_str(), "-type", "f", "-printf", "%s %T@\n", nullptr};
    const char** argv = stat ? with_stat : plain;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "could not run find\n");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double run_our_scan(const std::string& dir, std::size_t expected) {
    sv::AppState state;
    state.folders->replace({dir});
    const std::uint64_t generation = state.scan_generation->write([](std::uint64_t& g) { return ++g; });
    const auto start = Clock::now();
    sv::run_scan(state, generation);
    const auto end = Clock::now();
    const std::size_t indexed = state.index->read([](const auto& index) { return index.size(); });
    if (indexed != expected) {
        std::fprintf(stderr, "scan indexed %zu files, expected %zu\n", indexed, expected);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double best_of(int runs, const std::function<double()>& f) {
    double best = f();
    for (int i = 1; i < runs; ++i) best = std::min(best, f());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (files <= 0 || folders <= 0) {
        std::fprintf(stderr, "usage: bench_scan [files] [folders]\n");
        return 2;
    }

    std::string pattern = (fs::temp_directory_path() / "sv-bench-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    std::printf("making %d empty media files in %d folders under %s\n", files, folders, root.c_str());
    make_tree(root, files, folders);

    const std::string dir = root.string();
    // Warm the cache with one untimed run of each.
    run_find(dir);
    run_our_scan(dir, static_cast<std::size_t>(files));

    const double find_ms = best_of(5, [&] { return run_find(dir); });
    const double scan_ms = best_of(5, [&] { return run_our_scan(dir, static_cast<std::size_t>(files)); });
    run_find(dir, true);
    const double stat_ms = best_of(5, [&] { return run_find(dir, true); });

    std::printf("find -type f: %8.1f ms (best of 5)\n", find_ms);
    std::printf("scan:         %8.1f ms (best of 5, to a published index)\n", scan_ms);
    std::printf("ratio scan/find: %.2f (target: 2.00 or less)\n", scan_ms / find_ms);
    std::printf("for reference, find printing size and time (one stat per file): %.1f ms, ratio scan/that: %.2f\n",
                stat_ms, scan_ms / stat_ms);

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
