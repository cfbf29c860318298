// How the program ends: SIGTERM while a video is transcoded ends the
// program and its ffmpeg at once. Without a display the program serves
// headless, so no X server is needed here.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/child.h"
#include "test_support/processes.h"
#include "test_support/temp_dir.h"
#include "test_support/video_bombs.h"
#include "test_support/wait_until.h"
#include "util/json_text.h"

extern char** environ;

namespace sv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = std::string(SOLVARINE_BINARY_DIR) + "/solvarine";

// Our environment without a display, with every per-user folder in `home`.
std::vector<std::string> headless_environment(const fs::path& home) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        const std::string name = text.substr(0, text.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "HOME" || name.starts_with("XDG_")) continue;
        environment.push_back(text);
    }
    for (const char* sub : {"data", "config", "cache", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    return environment;
}

TEST(ProgramEnd, SigtermWhileTranscodingEndsTheProgramAndItsFfmpeg) {
    TempDir home;
    TempDir media;
    ASSERT_TRUE(write_film_needing_transcode(media / "film.avi"));
    StartOptions options;
    options.environment = headless_environment(home.path());
    options.log_file = home / "program.log";
    write_text(home / "data" / "com.solvarine.app" / "config.json",
               "{\"media_folders\": [" + json_quote(media.path().string()) + "]}");

    // In a network namespace of its own, so its fixed port is free.
    RunningChild program = start_child("/usr/bin/unshare", {"--net", kProgram}, options);
    ASSERT_TRUE(program.running());
    std::vector<int> transcodes;
    ASSERT_TRUE(wait_until("the transcode to start", [&] {
        transcodes = child_processes(program.pid(), "ffmpeg");
        return !transcodes.empty();
    }, 60s)) << read_text(home / "program.log");

    ::kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.wait(2s).has_value()) << "the program still runs 2 s after SIGTERM";
    for (const int ffmpeg : transcodes) {
        EXPECT_TRUE(wait_until("ffmpeg to end", [&] { return !process_alive(ffmpeg); }, 2s));
    }
}

}  // namespace
}  // namespace sv::test
