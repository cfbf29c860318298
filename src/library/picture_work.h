#pragma once
// Photo pictures being made right now. Everyone who asks for the same
// picture shares one render: the first asker makes it and the others wait
// for its result. HTTP requests that may wait for a picture are counted, and
// beyond a limit a request does not wait at all, so waits for pictures never
// hold every HTTP worker.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace sv {

struct LibraryState;
struct PictureRender;  // one picture being made, and whoever waits for it

struct PictureWork {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<PictureRender>> renders;  // by output file
    std::size_t requests_waiting = 0;
    std::size_t request_limit = std::numeric_limits<std::size_t>::max();
};

// Who asks for a picture: an HTTP request counts against the limit of
// waiting requests, preparation does not.
enum class PictureAsker { request, preparation };

// At most `most` HTTP requests (at least one) may wait for pictures at once;
// the server sets this from its number of workers.
void limit_picture_requests(LibraryState& state, std::size_t most);

// Makes `output` with `make` (true when it was written), unless it is being
// made already: then waits, at most `wait`, for that render and gives its
// result. False without waiting when the asker is a request and the limit
// of waiting requests is reached.
bool make_picture_once(LibraryState& state, const std::filesystem::path& output, PictureAsker asker,
                       std::chrono::milliseconds wait, const std::function<bool()>& make);

}  // namespace sv
