#pragma once
// Photo pictures being made right now. Everyone who asks for the same
// picture shares one render: the first asker makes it and the others wait
// for its result, each until its own deadline. A picture that failed is
// remembered, with the version of its source, and not tried again until
// the source changes (the memory lasts while the program runs). HTTP
// requests that may wait for a picture are counted, and
// beyond a limit a request is told the pictures are busy instead of waiting,
// so waits for pictures never hold every HTTP worker; whoever holds such
// requests back is told when a turn is free again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "library/ffmpeg_run.h"
#include "library/photo_pictures.h"

namespace sv {

struct LibraryState;
struct PictureRender;  // one picture being made, and whoever waits for it

// A version of a source file: its size and its last-write and status-change
// times (seconds and nanoseconds).
struct SourceVersion {
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    bool operator==(const SourceVersion&) const = default;
};

// The version of `source` now; nothing when it cannot be examined.
std::optional<SourceVersion> source_version(const std::filesystem::path& source);

struct PictureWork {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<PictureRender>> renders;  // by output file
    // Pictures that failed, by output file, with the version of the source
    // they failed for.
    std::map<std::filesystem::path, SourceVersion> failed;
    std::size_t requests_waiting = 0;
    std::size_t request_limit = std::numeric_limits<std::size_t>::max();
    // How long an HTTP request may wait for its picture in all, from when it
    // first asked.
    std::chrono::milliseconds request_wait = picture_render_time_limit;
    // Called, with no lock held, whenever a waiting request stops waiting.
    std::map<std::uint64_t, std::function<void()>> turn_watchers;
    std::uint64_t next_watcher = 1;
};

// Who asks for a picture: an HTTP request counts against the limit of
// waiting requests, preparation does not.
enum class PictureAsker { request, preparation };

// What came of asking for a picture: made (or made by whoever made it
// meanwhile), failed (or not ready within the wait), or busy: the limit of
// waiting requests is reached, nothing was tried, and the request may ask
// again when a turn is free.
enum class PictureOutcome { made, failed, busy };

// What a request's look-up found: the picture's file, or nothing; `busy`
// when it did not wait because too many requests wait for pictures already.
struct PictureFound {
    std::optional<std::filesystem::path> path;
    bool busy = false;
};

// At most `most` HTTP requests (at least one) may wait for pictures at once,
// each at most `wait` from when it first asked; the server sets this from
// its number of workers.
void limit_picture_requests(LibraryState& state, std::size_t most,
                            std::chrono::milliseconds wait = picture_render_time_limit);

// The longest time an HTTP request may wait for its picture.
std::chrono::milliseconds picture_request_wait(const LibraryState& state);

// Calls `turn_free` (on the thread whose wait ended, with no lock held)
// every time an HTTP request stops waiting for a picture, so a request told
// "busy" may ask again. Gives the number that stops it.
std::uint64_t watch_picture_turns(LibraryState& state, std::function<void()> turn_free);
void stop_watching_picture_turns(LibraryState& state, std::uint64_t watcher);

// Makes the picture, ending by the deadline it is given.
using PictureMaker = std::function<PictureResult(std::chrono::steady_clock::time_point deadline)>;

// Makes `output` from `source` with `make`, unless it failed before for
// this version of `source` (then failed at once) or is being made already:
// then waits for that render until `deadline` and gives its result (failed
// when the deadline comes first; the render goes on and its picture is
// there for the next asker). A render that did not finish for reasons of
// its own is not held against the picture; an asker with time left then
// tries again. Busy, without waiting, when the asker is a request and the
// limit of waiting requests is reached.
PictureOutcome make_picture_once(LibraryState& state, const std::filesystem::path& output,
                                 const std::filesystem::path& source, PictureAsker asker,
                                 std::chrono::steady_clock::time_point deadline, const PictureMaker& make);

// A request's share of make_picture_once: `output` once made, nothing when
// it failed or no wait is left (then nothing is tried), busy when the limit
// of waiting requests is reached.
PictureFound make_requested_picture(LibraryState& state, const std::filesystem::path& output,
                                    const std::filesystem::path& source, std::chrono::milliseconds wait,
                                    const PictureMaker& make);

}  // namespace sv
