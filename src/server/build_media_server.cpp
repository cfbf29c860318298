/*
 * Puts together the state the server runs on, in an order that matters: folders and leftover files
 * first, then the tools, then the job queue and its workers, and the saved settings last. The
 * workers are detached threads that share the locked parts of the library state with the value
 * returned here.
 */
#include "server/build_media_server.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "library/photo_render.h"
#include "library/preparation_worker.h"
#include "library/settings_file.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "server/find_tool.h"
#include "server/lan_address.h"
#include "util/log.h"

namespace sv {
namespace fs = std::filesystem;

unsigned preparation_worker_count(std::optional<unsigned> logical_processors) {
    if (!logical_processors) return 2;
    // One processor gives 0, raised to 1; 6 give 3; 16 give 8, lowered to 4.
    return std::clamp(*logical_processors / 2, 1u, 4u);
}

AppState build_media_server(const fs::path& data_folder) {
    AppState state;
    state.host = choose_lan_address();

    state.library.cache_dir = data_folder / "cache";
    state.library.thumbnails_dir = data_folder / "thumbnails";
    std::error_code ec;
    fs::create_directories(state.library.cache_dir, ec);
    fs::create_directories(state.library.thumbnails_dir, ec);
    // Files that a crashed run was still writing would otherwise stay for
    // ever: nothing else ever names them again.
    for (const fs::path& folder : {data_folder, state.library.cache_dir, state.library.thumbnails_dir}) {
        remove_stale_temporaries(folder);
    }

    start_picture_library();
    state.library.ffmpeg = find_tool("ffmpeg");
    state.library.ffprobe = find_tool("ffprobe");
    log_line(tools_log_line(state.library.ffmpeg, state.library.ffprobe));

    state.library.config_path = data_folder / "config.json";
    state.port = 8080;

    auto jobs = std::make_shared<JobQueue>();
    {
        std::lock_guard lock(state.library.prep_queue->mutex);
        state.library.prep_queue->queue = jobs;
    }
    const unsigned workers = preparation_worker_count(logical_processor_count());
    // Each thread gets its own copy of the library state, so the plain fields, such as the folders
    // and tool paths, must be set before this loop; a later change to them would not reach the
    // workers.
    for (unsigned i = 0; i < workers; ++i) {
        // std::thread throws when a thread cannot be started; start-up fails.
        std::thread(preparation_worker_loop, state.library, jobs).detach();
    }

    load_config(state.library);
    return state;
}

}  // namespace sv
