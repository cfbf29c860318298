// Preparation throughput: libraries of 20 short clips (stream copies, then
// re-encodes) go through the preparation workers. The peers, measured in the
// same run, are each clip prepared alone (with every worker busy a library
// should take about longest clip x 20 / workers) and the speed-up this
// machine gives to plain tool runs started from that many threads.
//
// Usage: bench_prepare [clips] (needs ffmpeg and ffprobe on PATH)

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "library/preparation.h"
#include "library/preparation_worker.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "server/build_media_server.h"
#include "server/find_tool.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds a 22-character id from 'A's whose last two places count in base 26: clip 0 ends in AA,
// clip 27 in BB. They stay within A to Z up to clip 675. library_state and run_library both call
// this, so a job's id matches its index and registry entries.
std::string clip_id(int i) {
    std::string id(22, 'A');
    id[20] = static_cast<char>('A' + i / 26);
    id[21] = static_cast<char>('A' + i % 26);
    return id;
}

// Builds a separate state over the same clips, with its own cache and thumbnail folders below
// root, so the two passes of run_library do not write into each other's folders. Clip i is entered
// in both the index and the registry under clip_id(i).
sv::AppState library_state(const fs::path& root, const fs::path& ffmpeg, const fs::path& ffprobe,
                           const std::vector<fs::path>& clips) {
    sv::AppState state;
    state.library.cache_dir = root / "cache";
    state.library.thumbnails_dir = root / "thumbnails";
    fs::create_directories(state.library.cache_dir);
    fs::create_directories(state.library.thumbnails_dir);
    state.library.ffmpeg = ffmpeg;
    state.library.ffprobe = ffprobe;
    std::vector<sv::MediaItem> items;
    sv::PrepRegistry registry;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        sv::MediaItem item;
        item.id = clip_id(static_cast<int>(i));
        item.path = clips[i].string();
        item.mime = "video/x-msvideo";
        items.push_back(item);
        registry[item.id] = sv::PrepEntry{clips[i], item.mime, {}, {}};
    }
    state.library.index->replace(std::move(items));
    state.library.registry->replace(std::move(registry));
    state.library.progress->write([&](sv::ScanProgress& p) { p.queued = clips.size(); });
    return state;
}

// User plus system time of child processes that have ended and been waited for; one still running
// adds nothing yet. The figure grows over the life of this process, so callers subtract a reading
// taken before their pass.
double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Library {
    // Prefixes the clip files and both state folders (remux0.mov, remux-alone, remux-pool). All
    // libraries share one root, so names must differ.
    std::string name;
    // No output format is passed to ffmpeg, so it picks the container from this extension.
    std::string extension;
    std::vector<std::string> codecs;  // ffmpeg options that make a clip of this kind
};

// How much faster `workers` threads each starting the tool get through a
// number of tool runs than one thread: what this machine allows at best.
double machine_speedup(const fs::path& tool, unsigned workers) {
    // Both halves do the same number of runs: with 4 workers, 32 in a row, then 8 on each of 4
    // threads.
    const int runs = 8 * static_cast<int>(workers);
    sv::ChildOptions quiet;
    quiet.standard_output = sv::ChildOutput::discard;
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i) sv::run_child(tool, {"-version"}, quiet);
    const double one = seconds_since(start);
    start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < 8; ++i) sv::run_child(tool, {"-version"}, quiet);
        });
    }
    // The clock is read only after the slowest thread ends. If the row took 1.6 s and the threads
    // 0.5 s, the result is 3.2.
    for (std::thread& t : threads) t.join();
    return one / seconds_since(start);
}

// Makes the clips, times them alone and then through the workers, and prints the comparison.
// Returns false at once if a clip cannot be made, otherwise true only if all count clips end ready
// and prepared. count and workers must be at least 1.
bool run_library(const Library& library, int count, const fs::path& root, const fs::path& ffmpeg,
                 const fs::path& ffprobe, unsigned workers, double machine) {
    std::vector<fs::path> clips;
    for (int i = 0; i < count; ++i) {
        const fs::path clip = root / (library.name + std::to_string(i) + library.extension);
        // Lengths cycle from 1.00 to 2.00 s in quarter steps, so clips differ: clip 7 has 7 % 5 =
        // 2 and lasts 1.50 s.
        const std::string seconds = std::to_string(1.0 + (i % 5) * 0.25);
        std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=" + seconds,
                                         "-f", "lavfi", "-i", "sine=d=" + seconds};
        // ffmpeg applies options to the next file named, so the codecs must follow both inputs and
        // precede the output path.
        args.insert(args.end(), library.codecs.begin(), library.codecs.end());
        args.push_back("-shortest");
        args.push_back(clip.string());
        sv::ChildOptions quiet;
        quiet.standard_output = sv::ChildOutput::discard;
        if (!sv::run_child(ffmpeg, args, quiet).succeeded()) {
            std::fprintf(stderr, "bench_prepare: could not make %s\n", clip.c_str());
            return false;
        }
        clips.push_back(clip);
    }

    // Peer: every clip alone, one after the other.
    std::vector<double> alone;
    double cpu_start = children_cpu_seconds();
    {
        sv::AppState state = library_state(root / (library.name + "-alone"), ffmpeg, ffprobe, clips);
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            sv::prepare_video(state.library, clip_id(i));
            alone.push_back(seconds_since(start));
        }
    }
    const double alone_cpu = children_cpu_seconds() - cpu_start;
    const double longest = *std::max_element(alone.begin(), alone.end());
    const double total = std::accumulate(alone.begin(), alone.end(), 0.0);

    // The library through the workers, as the program runs them.
    sv::AppState state = library_state(root / (library.name + "-pool"), ffmpeg, ffprobe, clips);
    auto queue = std::make_shared<sv::JobQueue>();
    // std::thread copies its arguments, so each detached worker has its own library object and its
    // own share of the queue, not references to locals that end with this function.
    for (unsigned w = 0; w < workers; ++w) std::thread(sv::preparation_worker_loop, state.library, queue).detach();
    cpu_start = children_cpu_seconds();
    // The clock starts after the workers are launched and before the first job is sent, so
    // launching them is left out of the time.
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) queue->send(sv::PrepJob{clip_id(i), 0});
    // The wait ends only once the prepared count reaches count. Polling can add about 5 ms to the
    // measured time.
    while (state.library.progress->read([](const sv::ScanProgress& p) { return p.prepared; }) <
           static_cast<std::uint64_t>(count)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double pooled = seconds_since(start);
    const double pooled_cpu = children_cpu_seconds() - cpu_start;
    // The progress count says only that the wait is over; success is judged here from each item's
    // own state.
    const std::size_t ready = state.library.index->read([](const sv::LibrarySnapshot& items) {
        return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const sv::MediaItem& item) {
            return item.state == sv::Readiness::ready && item.prepared;
        }));
    });

    // With a longest clip of 0.5 s, 20 clips and 8 workers this is 1.25 s; a pooled time of 1.0 s
    // then prints as 0.80. Multiplying by the double first avoids integer division.
    const double target = longest * count / workers;
    const double cores = std::thread::hardware_concurrency();
    std::printf("\n%s: %d clips, %u workers, prepared and ready %zu\n", library.name.c_str(), count, workers, ready);
    // Processor time over elapsed time is the average number of busy cores: 6 s spent within 3 s
    // gives 2.0.
    std::printf("  one at a time: total %.2f s, longest %.2f s, tools busy %.1f of %.0f cores\n", total, longest,
                alone_cpu / total, cores);
    std::printf("  workers: %.2f s, tools busy %.1f of %.0f cores\n", pooled, pooled_cpu / pooled, cores);
    std::printf("  ratio to longest x %d / workers (%.2f s): %.2f (1.00 or less: every worker kept busy)\n", count,
                target, pooled / target);
    // The stricter measure, as total is at most longest x count. If those 20 clips total 8 s, the
    // share is 1.00 s and the same run prints 1.00.
    std::printf("  ratio to total / workers (%.2f s): %.2f\n", total / workers, pooled / (total / workers));
    std::printf("  speed-up over one at a time: %.2f; against the machine's %.2f: %.2f\n", total / pooled, machine,
                total / pooled / machine);
    return ready == static_cast<std::size_t>(count);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, which keeps the maximum and the
    // divisions in run_library defined.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const auto ffmpeg = sv::find_tool("ffmpeg");
    const auto ffprobe = sv::find_tool("ffprobe");
    if (!ffmpeg || !ffprobe) {
        std::fprintf(stderr, "bench_prepare: ffmpeg and ffprobe are needed on PATH\n");
        return 1;
    }
    // mkdtemp overwrites the X's in place, so it needs this writable string, and root is taken
    // from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "bench-prepare-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    const unsigned workers = sv::preparation_worker_count(sv::logical_processor_count());

    // A stream copy is light: the workers' overlap shows directly. Re-encoding
    // (x264 is itself multi-threaded) can fill the processors before every
    // worker has a clip; "tools busy" shows when that happens.
    const std::vector<Library> libraries = {
        {"remux", ".mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {"transcode", ".avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
    };
    // Measured once, before any preparation runs, and used as the yardstick for both libraries.
    const double machine = machine_speedup(*ffmpeg, workers);
    std::printf("machine: %u threads starting ffmpeg get through its runs %.2f times as fast as one\n", workers,
                machine);
    bool ok = true;
    for (const Library& library : libraries) {
        // The call stands left of && so that a failed library does not keep the next one from
        // running, while ok stays false.
        ok = run_library(library, count, root, *ffmpeg, *ffprobe, workers, machine) && ok;
    }

    std::error_code ec;
    // With an error code given, a failed removal does not throw, and the exit status still
    // reflects only the libraries.
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
