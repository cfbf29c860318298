// Times a folder scan to a published index against `find DIR -type f` on the
// same tree of empty media files (warm cache, best of 5 each) and prints the
// ratio. Given the test server program, also times the program from its
// start to a settled scan (asking "/api/info" until the scan is over and
// every file is indexed) against `find -printf '%s %T@'` over the same
// tree, and prints the memory per indexed item once the program is at rest.
// The server listens on loopback: run it through bench/scan/run.sh, which
// enters a network namespace of its own.
// With a second server program, its runs alternate with the first's and
// the two are compared. With SV_BENCH_SCAN_TREE naming a folder, the tree is
// made there once and kept for later runs of the same size.
// Usage: bench_scan [files] [folders] [SERVER_PROGRAM [OTHER_SERVER_PROGRAM]]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "library/scan.h"
#include "platform/child_process.h"
#include "library/library_state.h"
#include "util/json_text.h"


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
    std::vector<std::string> arguments{dir, "-type", "f"};
    if (stat) arguments.insert(arguments.end(), {"-printf", "%s %T@\n"});
    sv::ChildOptions options;
    options.standard_output = sv::ChildOutput::discard;
    const auto start = Clock::now();
    const sv::ChildResult result = sv::run_child("/usr/bin/find", arguments, options);
    const auto end = Clock::now();
    if (!result.started) {
        std::fprintf(stderr, "could not run find\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double run_our_scan(const std::string& dir, std::size_t expected) {
    sv::LibraryState state;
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

// The body of GET /api/info on 127.0.0.1:port, or nothing while nobody answers.
std::optional<sv::Json> server_info(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /api/info HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[65536];
            ssize_t n = 0;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const std::size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos) return std::nullopt;
    sv::Json info = sv::Json::parse(reply.substr(body + 4), nullptr, false);
    if (info.is_discarded()) return std::nullopt;
    return info;
}

long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

struct ProgramRun {
    double settled_ms = 0;  // from the start of the program to a settled scan
    long resident_kb = 0;   // at rest, a moment after that
};

// Starts the test server on a data folder whose settings name `dir`, waits
// for its scan to settle with `expected` items, and stops it. ffmpeg is kept
// out of its reach, so no preparation runs afterwards.
ProgramRun run_program(const std::string& server, const fs::path& data, const std::string& dir,
                       std::size_t expected) {
    fs::create_directories(data);
    std::ofstream(data / "config.json") << "{\"media_folders\": [" << sv::json_quote(dir) << "]}";
    constexpr std::uint16_t port = 18190;
    sv::StartOptions options;
    options.standard_output = sv::ChildOutput::discard;
    options.standard_error = sv::ChildOutput::discard;
    options.environment = std::vector<std::string>{"PATH=/nonexistent"};
    const auto start = Clock::now();
    sv::RunningChild child = sv::start_child(server, {data.string(), std::to_string(port)}, options);
    if (!child.running()) {
        std::fprintf(stderr, "could not start %s\n", server.c_str());
        std::exit(1);
    }
    ProgramRun run;
    for (;;) {
        if (const auto info = server_info(port)) {
            if (info->at("fileCount") == expected && info->at("progress").at("scanning") == false) break;
        }
        if (Clock::now() - start > std::chrono::minutes(10)) {
            std::fprintf(stderr, "the scan did not settle within 10 minutes\n");
            child.stop(SIGKILL);
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.settled_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.resident_kb = resident_kb(child.pid());
    child.stop(SIGTERM);
    return run;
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
    const std::string server = argc > 3 ? argv[3] : "";
    const std::string other_server = argc > 4 ? argv[4] : "";
    if (files <= 0 || folders <= 0) {
        std::fprintf(stderr, "usage: bench_scan [files] [folders] [SERVER_PROGRAM [OTHER_SERVER_PROGRAM]]\n");
        return 2;
    }

    std::string pattern = (fs::temp_directory_path() / "sv-bench-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    // The tree of media files; with SV_BENCH_SCAN_TREE set it is kept there
    // and used again by later runs of the same size (making a million files
    // takes minutes).
    const char* kept = std::getenv("SV_BENCH_SCAN_TREE");
    fs::path tree = kept != nullptr && *kept != '\0' ? fs::path(kept).lexically_normal() : root / "media";
    if (!tree.has_filename()) tree = tree.parent_path();
    const std::string size_text = std::to_string(files) + "-" + std::to_string(folders);
    const fs::path made_mark = tree.parent_path() / (tree.filename().string() + ".made-" + size_text);
    if (kept != nullptr && *kept != '\0' && fs::exists(made_mark)) {
        std::printf("using the %d media files in %d folders kept under %s\n", files, folders, tree.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(tree, ec);
        fs::create_directories(tree);
        std::printf("making %d empty media files in %d folders under %s\n", files, folders, tree.c_str());
        make_tree(tree, files, folders);
        if (kept != nullptr && *kept != '\0') std::ofstream(made_mark) << "made\n";
    }

    const std::string dir = tree.string();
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

    if (!server.empty()) {
        // One program run on an empty folder first: what the program holds
        // without a library.
        fs::create_directories(root / "empty");
        const ProgramRun empty = run_program(server, root / "data-empty", (root / "empty").string(), 0);
        // With a second program (an older build, say), the runs of the two
        // alternate, so both meet the same load on a shared machine.
        std::vector<std::string> programs{server};
        if (!other_server.empty()) programs.push_back(other_server);
        std::vector<std::vector<double>> settled(programs.size());
        std::vector<long> resident(programs.size(), 0);
        for (int i = 0; i < 3; ++i) {
            for (std::size_t p = 0; p < programs.size(); ++p) {
                const ProgramRun run = run_program(programs[p], root / "data", dir, static_cast<std::size_t>(files));
                settled[p].push_back(run.settled_ms);
                resident[p] = run.resident_kb;
            }
        }
        for (std::size_t p = 0; p < programs.size(); ++p) {
            std::sort(settled[p].begin(), settled[p].end());
            if (programs.size() > 1) std::printf("program %s:\n", programs[p].c_str());
            std::printf("program start to settled scan: %8.1f ms (best of 3; median %.1f ms)\n", settled[p][0],
                        settled[p][1]);
            std::printf("ratio program/find -printf: %.2f (target: 3.00 or less)\n", settled[p][0] / stat_ms);
            std::printf(
                "memory at rest: %.0f MB resident, %.0f MB without a library: %.0f bytes per item (target: 1024 or "
                "less)\n",
                static_cast<double>(resident[p]) / 1024, static_cast<double>(empty.resident_kb) / 1024,
                1024.0 * static_cast<double>(resident[p] - empty.resident_kb) / files);
        }
        if (programs.size() > 1) {
            std::printf("ratio first/second program (best of 3 each): %.2f\n", settled[0][0] / settled[1][0]);
        }
    }

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
