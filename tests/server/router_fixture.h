#pragma once
// Helpers for the server tests: a tiny real library (a JPEG and an MP4 made
// with ffmpeg, indexed by a real scan) and the server started on loopback.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/app_state.h"
#include "server/http_server.h"
#include "server/http_types.h"
#include "test_support/http_client.h"
#include "test_support/temp_dir.h"
#include "util/json_text.h"

namespace sv::test {

namespace fs = std::filesystem;

// A media folder with "Holiday/beach.jpg" (64x48) and "clip.mp4" (1 s),
// made once per test program.
const fs::path& fixture_media();

// A data folder whose config.json names the fixture media folder, plus any
// extra top-level members given as JSON text (e.g. "\"albums\": [...]").
void write_config(const fs::path& data_folder, std::string_view extra_members = "");

// The state of a data folder, scanned and prepared to the end (both fixture files in
// the index). Fails the test when the scan does not finish in time.
AppState scanned_state(const fs::path& data_folder);

// The id of the first indexed item with this file name.
std::string id_of(const AppState& state, std::string_view name);

// Starts the HTTP server on a free loopback port (4 workers, 2 I/O threads)
// and records that port in `state` first, so the addresses the server hands
// out name it. Fails the test when the server cannot start.
std::unique_ptr<RunningHttpServer> start_server_on_free_port(AppState& state);

// A server for `state` on 127.0.0.1 at a port it picks itself (its port()),
// 4 workers and 2 I/O threads unless the options say. Throws when it cannot
// start.
std::unique_ptr<RunningHttpServer> start_test_server(AppState state, HttpServerOptions options = {});

// The sorted keys of a JSON object.
std::vector<std::string> keys_of(const Json& object);

}  // namespace sv::test
