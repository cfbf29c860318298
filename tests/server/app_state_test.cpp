/*
 * These tests pin down the choices made when the server starts: which LAN address it announces,
 * how many preparation workers run, where the media tools are found, and which parts of the state
 * its copies share. The first tests feed tables or temporary folders to the single choosing
 * functions. The last ones call build_media_server on a prepared folder and check both the
 * returned AppState and what it did on disk. Results depend on the machine in two places: the
 * loopback tests need an environment without a network, and the clean-up test uses its own process
 * id.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "library/settings_file.h"
#include "server/build_media_server.h"
#include "server/find_tool.h"
#include "server/lan_address.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

using test::TempDir;
using test::read_text;
using test::write_text;

// The choice filters first and ranks second: virtual adapters and addresses outside the private
// IPv4 ranges drop out, then Wi-Fi beats Ethernet, and Ethernet beats the rest. Within one rank
// the earlier adapter wins, so list order matters only for ties.
TEST(LanAddress, RanksAndFiltersAdapters) {
    struct Case {
        const char* why;
        std::vector<AdapterAddress> adapters;
        // An empty value means that no adapter in the list may be used.
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"Wi-Fi beats an earlier Ethernet",
         {{"Ethernet", "192.168.1.20"}, {"Wi-Fi", "192.168.1.30"}}, "192.168.1.30"},
        {"first of two Wi-Fi adapters", {{"Wi-Fi", "192.168.1.30"}, {"Wi-Fi 2", "192.168.1.31"}}, "192.168.1.30"},
        {"WSL skipped although its name holds ethernet",
         {{"vEthernet (WSL)", "172.20.0.1"}, {"Bluetooth Network Connection", "10.0.0.5"}}, "10.0.0.5"},
        {"Tailscale skipped, and its address is not private", {{"Tailscale", "100.100.1.1"}}, std::nullopt},
        {"rank 2 when nothing else", {{"Bluetooth Network Connection", "10.0.0.5"}}, "10.0.0.5"},
        {"172.15 and 172.32 are not private", {{"Wi-Fi", "172.15.0.1"}, {"Wi-Fi", "172.32.0.1"}}, std::nullopt},
        {"172.16 is private", {{"Ethernet", "172.16.0.1"}}, "172.16.0.1"},
        {"172.31.255.1 is private", {{"Ethernet", "172.31.255.1"}}, "172.31.255.1"},
        {"loopback and link-local never",
         {{"Loopback Pseudo-Interface 1", "127.0.0.1"}, {"Wi-Fi", "169.254.3.4"}}, std::nullopt},
        {"IPv6 skipped", {{"Wi-Fi", "fe80::1"}, {"Wi-Fi", "fd00::5"}, {"lo", "::1"}}, std::nullopt},
        {"Linux names: Wi-Fi before Ethernet",
         {{"Ethernet (enp3s0)", "192.168.0.2"}, {"Wi-Fi (wlp2s0)", "192.168.0.3"}}, "192.168.0.3"},
        {"Linux virtual bridges and containers skipped",
         {{"docker0", "172.17.0.1"}, {"virbr0", "192.168.122.1"}, {"br-1a2b", "172.18.0.1"},
          {"veth12", "10.1.1.1"}, {"vboxnet0", "192.168.56.1"}, {"lxcbr0", "10.0.3.1"}, {"podman0", "10.88.0.1"},
          {"tun0", "10.8.0.2"}},
         "10.8.0.2"},
        {"lower-casing is Unicode", {{"\xC3\x89THERNET", "192.168.9.9"}, {"WLAN", "192.168.9.10"}}, "192.168.9.10"},
        {"ETH in capitals ranks as Ethernet", {{"X", "10.0.0.1"}, {"ETH0", "10.0.0.2"}}, "10.0.0.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_lan_address(c.adapters), c.chosen) << c.why;
    }
}

// Called without a list, the function looks at the machine's own adapters and answers with
// loopback where the list form would give no value. On a machine with a usable network this
// expectation would not hold.
TEST(LanAddress, FallsBackToLoopbackWithoutANetwork) {
    // Tests run in a namespace where only loopback is up.
    EXPECT_EQ(choose_lan_address(), "127.0.0.1");
}

// The count is half the processors, rounded down and held between 1 and 4: 7 gives 3, 64 would
// give 32 and is cut to 4, and 0 or 1 is raised to 1. An unknown processor count gives 2.
TEST(PreparationWorkers, CountFollowsTheProcessors) {
    const std::pair<std::optional<unsigned>, unsigned> cases[] = {
        {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {64, 4}, {std::nullopt, 2}, {0, 1},
    };
    for (const auto& [processors, workers] : cases) {
        // The 999 only marks the unknown count in a failure message; it is never passed to the
        // function.
        EXPECT_EQ(preparation_worker_count(processors), workers) << processors.value_or(999);
    }
}

// The file is created in the weakest place first, so each new copy has to take over from the one
// found before. That order proves the precedence: program folder, its bin folder, then the path
// entries from left to right.
TEST(FindTool, LooksBesideTheProgramThenBinThenPath) {
    TempDir dir;
    const auto program = dir / "program";
    const auto bin = program / "bin";
    const auto path1 = dir / "path1";
    const auto path2 = dir / "path2";
    for (const auto& d : {program, bin, path1, path2}) std::filesystem::create_directories(d);
    // The value reads "path1"::path2, with the first entry in quotes and an empty entry between
    // the colons. The search has to get past the empty entry to reach path2.
    const std::string path_variable = "\"" + path1.string() + "\"::" + path2.string();

    EXPECT_EQ(find_tool(program, "ffmpeg", path_variable), std::nullopt);
    // An empty file is enough to be found, so the lookup does not judge the content.
    write_text(path2 / "ffmpeg", "");
    EXPECT_EQ(find_tool(program, "ffmpeg", path_variable), path2 / "ffmpeg");
    write_text(path1 / "ffmpeg", "");
    EXPECT_EQ(find_tool(program, "ffmpeg", path_variable), path1 / "ffmpeg");  // quotes removed
    write_text(bin / "ffmpeg", "");
    EXPECT_EQ(find_tool(program, "ffmpeg", path_variable), bin / "ffmpeg");
    // A folder bearing the tool's name is passed over.
    std::filesystem::create_directory(program / "ffmpeg");
    EXPECT_EQ(find_tool(program, "ffmpeg", path_variable), bin / "ffmpeg");
    // The folder has to go before a file of the same name can be written in its place.
    std::filesystem::remove(program / "ffmpeg");
    write_text(program / "ffmpeg", "");
    EXPECT_EQ(find_tool(program, "ffmpeg", path_variable), program / "ffmpeg");

    // Without a program folder its two places drop out, so path1 wins although program/ffmpeg
    // exists by now.
    EXPECT_EQ(find_tool(std::nullopt, "ffmpeg", path_variable), path1 / "ffmpeg");
    EXPECT_EQ(find_tool(std::nullopt, "ffmpeg", std::nullopt), std::nullopt);
    // A link to the tool counts; a dangling one does not.
    std::filesystem::create_symlink(path1 / "ffmpeg", path2 / "ffprobe");
    EXPECT_EQ(find_tool(std::nullopt, "ffprobe", path_variable), path2 / "ffprobe");
    // The dangling link lies in path1, which is searched before path2. Finding the path2 link
    // again shows that the search goes on after it.
    std::filesystem::create_symlink(dir / "nowhere", path1 / "ffprobe");
    EXPECT_EQ(find_tool(std::nullopt, "ffprobe", path_variable), path2 / "ffprobe");
}

// Quotes and backslashes in a path are escaped with a backslash, which keeps the quoted paths in
// the line unambiguous.
TEST(FindTool, LogLineNamesBothToolsOrSaysWhatIsOff) {
    EXPECT_EQ(tools_log_line(std::filesystem::path("/opt/a\"b\\c/ffmpeg"), std::filesystem::path("/usr/bin/ffprobe")),
              "[media] ffmpeg \"/opt/a\\\"b\\\\c/ffmpeg\" / ffprobe \"/usr/bin/ffprobe\"");
    // One missing tool is reported like two: ffmpeg is given here, yet the line says that the
    // features are off.
    EXPECT_EQ(tools_log_line(std::filesystem::path("/usr/bin/ffmpeg"), std::nullopt),
              "[media] ffmpeg/ffprobe not found \xE2\x80\x94 thumbnails and preparation disabled");
}

// A copy of AppState is a second handle on the same library and TV data, while plain fields such
// as host belong to each copy. Code that changes host in one copy must not expect the others to
// see it.
TEST(AppStateCopies, ShareLockedPartsAndDuplicatePlainFields) {
    AppState a;
    a.host = "192.168.1.2";
    AppState b = a;
    b.host = "10.0.0.1";
    // The album is written through b and then counted through a, so both must reach the same list.
    b.library.albums->write([](auto& albums) { albums.push_back(Album{"i", "n", {}, {}, 0}); });
    EXPECT_EQ(a.library.albums->snapshot().size(), 1u);
    EXPECT_EQ(a.host, "192.168.1.2");
    // Comparing the raw pointers checks that the objects are the same ones, not merely equal in
    // content.
    EXPECT_EQ(a.library.index.get(), b.library.index.get());
    EXPECT_EQ(a.library.prep_queue.get(), b.library.prep_queue.get());
    EXPECT_EQ(a.tv.rokus.get(), b.tv.rokus.get());
    EXPECT_EQ(a.tv.discovery.get(), b.tv.discovery.get());
    EXPECT_EQ(a.relayed_ports.get(), b.relayed_ports.get());
}

TEST(BuildMediaServer, PreparesFoldersToolsQueueAndSettings) {
    TempDir dir;
    // The configured media folder is never created, so it must be missing from the loaded folders,
    // while the album from the same file is kept.
    write_text(dir / "config.json",
               "{\"media_folders\":[\"" + (dir / "gone").string() + "\"],\"albums\":[{\"id\":\"i\",\"name\":\"n\"}]}");
    AppState state = build_media_server(dir.path());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "cache"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "thumbnails"));
    EXPECT_EQ(state.library.config_path, dir / "config.json");
    EXPECT_EQ(state.port, 8080);
    EXPECT_EQ(state.host, "127.0.0.1");
    EXPECT_TRUE(state.library.folders->snapshot().empty());
    EXPECT_EQ(state.library.albums->snapshot().size(), 1u);
    // The queue pointer is read under the mutex that sits beside it. The lock is declared after
    // state, so it is released before state is destroyed.
    std::lock_guard lock(state.library.prep_queue->mutex);
    EXPECT_NE(state.library.prep_queue->queue, nullptr);
}

// Start-up removes leftover temporary files, judging by the name and by whether the process id
// inside it still runs. Files that merely resemble the pattern must survive, since these folders
// also hold finished work.
TEST(BuildMediaServer, RemovesTheTemporariesACrashLeftBehind) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir / "cache");
    fs::create_directories(dir / "thumbnails");
    // No process can have this id (it is above the kernel's limit).
    const std::string gone = "99999999", running = std::to_string(::getpid());
    struct Case {
        std::string name;
        // Whether the file must still exist after start-up.
        bool kept;
    };
    // The near misses each break one part of the pattern: "part-one-2" has no numeric process id,
    // "toolong1" has eight closing characters where a1B2c3 has six, and the last name lacks the
    // leading dot.
    const Case cases[] = {
        {".config.json.tmp-" + gone + "-a1B2c3", false},
        {".config.json.tmp-Zx81aB", false},  // the older form, without a process id
        {"cache/.k3yK3yK3y.verdict.json.tmp-" + gone + "-q9Q9q9", false},
        {"cache/k3yK3yK3y.part-" + gone + "-17.mp4", false},
        {"cache/k3yK3yK3y-1080.part-" + gone + "-0.jpg", false},
        {"thumbnails/k3yK3yK3y.part-" + gone + "-4.jpg", false},
        // Still being written by a process that runs.
        {".config.json.tmp-" + running + "-a1B2c3", true},
        {"cache/k3yK3yK3y.part-" + running + "-2.mp4", true},
        // Not ours, or finished files.
        {"cache/k3yK3yK3y.mp4", true},
        {"cache/k3yK3yK3y-1080.jpg", true},
        {"cache/holiday.part-one-2.mp4", true},
        {".notes.tmp-" + gone + "-toolong1", true},
        {"notes.tmp-" + gone + "-a1B2c3", true},
    };
    for (const Case& c : cases) write_text(dir / c.name, "x");
    // A folder whose name fits the pattern must stay, because only files are cleaned up.
    fs::create_directories(dir / ("cache/.folder.tmp-" + gone + "-a1B2c3"));
    write_text(dir / "config.json", "{}");

    // Called for its effect on the disk alone; the returned state is dropped.
    build_media_server(dir.path());
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ("cache/.folder.tmp-" + gone + "-a1B2c3")));
    EXPECT_EQ(read_text(dir / "config.json"), "{}");
}

}  // namespace
}  // namespace sv
