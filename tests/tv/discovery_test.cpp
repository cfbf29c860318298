/*
 * Checks how Roku sets on the network are found and described. A search by multicast yields
 * candidate addresses, a probe turns an address into a RokuDevice or nothing, and refresh_rokus
 * joins these steps, sweeps the subnet when no candidate proves to be a set, and stores the sorted
 * list in TvState. Fake sets on loopback addresses play the TVs, and a fake responder answers the
 * search; both have to be running before the call under test. The tests of message, filter, order
 * and JSON need no network and use no fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tv/discovery.h"
#include "tv/fake_roku_support.h"
#include "tv/roku_device_json.h"
#include "tv/ssdp_search.h"
#include "tv/tv_state.h"

// Every test here has its own 127.81.N.0/24 and its own SSDP port (only one
// test uses the real search target), so tests running side by side in the
// namespace never see each other's fake sets.

namespace sv {
namespace {

using test::FakeRoku;
using test::FakeSet;
using test::FakeSsdpResponder;
using test::device_info_xml;
using test::http_reply;
using test::roku_ssdp_answer;

// The defaults describe a set with the channel installed and its app list readable, so a test
// spells out just what differs.
RokuDevice device(std::string ip, std::string name, std::string model = "Roku Ultra",
                  ChannelState state = ChannelState::installed, bool limited = false) {
    return {std::move(ip), std::move(name), std::move(model), state, limited};
}

// Keeps the order of the devices, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> names_of(const std::vector<RokuDevice>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    return names;
}

// Counts whole lines that are equal, so the text must match the recorded request line exactly.
// Tests use it to tell how often one set was probed.
int count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// A port of its own keeps other tests' responders out of the search. A shorter window saves time
// where a test has to wait it out; the sweep and the probes keep their defaults.
DiscoveryOptions options_on_port(std::uint16_t ssdp_port, std::chrono::milliseconds window = kSsdpListenWindow) {
    DiscoveryOptions options;
    options.ssdp.port = ssdp_port;
    options.ssdp.listen_window = window;
    return options;
}

// Pins the exact bytes, including the CRLF line ends and the closing empty line, which count
// towards the 94.
TEST(SsdpSearch, MessageIsThe94ByteRokuSearch) {
    const std::string message = ssdp_search_message();
    EXPECT_EQ(message.size(), 94u);
    EXPECT_EQ(message,
              "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nMan: \"ssdp:discover\"\r\n"
              "ST: roku:ecp\r\nMX: 1\r\n\r\n");
    // The default target has to agree with the Host line of the message, which is fixed text and
    // does not follow a changed port.
    const SsdpTarget target;
    EXPECT_EQ(target.address, "239.255.255.250");
    EXPECT_EQ(target.port, 1900);
    // Sweeping 1 to 254 leaves out .0 and .255, the network and broadcast addresses of a /24.
    const DiscoveryOptions options;
    EXPECT_EQ(options.ecp_port, 8060);
    EXPECT_EQ(options.sweep_first, 1u);
    EXPECT_EQ(options.sweep_last, 254u);
    EXPECT_EQ(options.sweep_workers, 48u);
}

// The word may stand anywhere in the datagram, with no header needed around it, and bytes that are
// not valid UTF-8 must not disturb the match.
TEST(SsdpSearch, ReplyFilterLooksForRokuInAnyLetterCase) {
    const std::pair<std::string, bool> cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: Roku/12.0.0 UPnP/1.0\r\n\r\n", true},
        {"ST: ROKU:ECP", true},
        {"usn: uuid:rOkU:ecp", true},
        {"\xFF\xFEroku\xFF", true},
        {"HTTP/1.1 200 OK\r\nServer: Linux UPnP/1.0 Sonos\r\n\r\n", false},
        {"R\xD0\x9EKU", false},  // Cyrillic O
        {"", false},
    };
    for (const auto& [datagram, passes] : cases) EXPECT_EQ(ssdp_reply_mentions_roku(datagram), passes) << datagram;
}

TEST(DeviceOrder, SortsByLowerCasedNameStablyThenDropsNeighbouringIpRepeats) {
    // Lower-cased, "tv" is a prefix of "tv 2" and so comes first. Compared as written, the capital
    // T would win and reverse the two.
    EXPECT_TRUE(name_less_ignore_case("tv", "TV 2"));
    EXPECT_FALSE(name_less_ignore_case("TV 2", "tv"));
    // Names that differ only in case count as equal, so neither is less than the other. Sorting
    // needs this, and the stable order of such names rests on it.
    EXPECT_FALSE(name_less_ignore_case("Bedroom", "bedroom"));
    // The literal is split because a hex escape takes in all the hex digits that follow it, and
    // the c of "clair" is one.
    EXPECT_TRUE(name_less_ignore_case("Zebra", "\xC3\xA9" "clair"));       // bytes: 'z' < 0xC3
    EXPECT_TRUE(name_less_ignore_case("\xC3\x89" "clair", "\xC3\xA9" "lan"));  // "Éclair" lower-cases to é

    // "bedroom" stands before "Bedroom" in the input and must stay there after sorting, since the
    // two compare equal.
    std::vector<RokuDevice> list = {device("10.0.0.4", "TV 2"), device("10.0.0.1", "bedroom"),
                                    device("10.0.0.2", "tv"), device("10.0.0.3", "Bedroom")};
    sort_devices_by_name(list);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"bedroom", "Bedroom", "tv", "TV 2"}));

    // B goes because it directly follows A with the same address. D has that address too but
    // stays, because C lies between them: only neighbours are compared.
    std::vector<RokuDevice> repeats = {device("10.0.0.1", "A"), device("10.0.0.1", "B"), device("10.0.0.2", "C"),
                                       device("10.0.0.1", "D")};
    dedup_devices_by_ip(repeats);
    EXPECT_EQ(names_of(repeats), (std::vector<std::string>{"A", "C", "D"}));
}

// The same records have two text forms, one with sorted keys and one in field order. The name with
// markup shows that both write < and > unchanged, so escaping for HTML is left to whoever displays
// it.
TEST(RokuDeviceJson, WritesSortedKeysInRepliesAndFieldOrderOnItsOwn) {
    const std::vector<RokuDevice> list = {
        device("192.168.1.7", "<img src=x onerror=alert(1)>", "", ChannelState::unknown, true),
        device("192.168.1.8", "Den", "4800X", ChannelState::missing)};
    EXPECT_EQ(json_text(roku_devices_json(list)),
              "[{\"channelState\":\"unknown\",\"ip\":\"192.168.1.7\",\"limited\":true,\"model\":\"\","
              "\"name\":\"<img src=x onerror=alert(1)>\"},"
              "{\"channelState\":\"missing\",\"ip\":\"192.168.1.8\",\"limited\":false,\"model\":\"4800X\","
              "\"name\":\"Den\"}]");
    EXPECT_EQ(roku_devices_field_order_text(list),
              "[{\"ip\":\"192.168.1.7\",\"name\":\"<img src=x onerror=alert(1)>\",\"model\":\"\","
              "\"channelState\":\"unknown\",\"limited\":true},"
              "{\"ip\":\"192.168.1.8\",\"name\":\"Den\",\"model\":\"4800X\",\"channelState\":\"missing\","
              "\"limited\":false}]");
    EXPECT_EQ(roku_devices_field_order_text({}), "[]");
    // Key order carries no meaning once parsed, so both forms must give equal values. This catches
    // a field added to one writer and not to the other.
    EXPECT_EQ(Json::parse(roku_devices_field_order_text(list)), roku_devices_json(list));
    for (auto state : {ChannelState::installed, ChannelState::missing, ChannelState::unknown}) {
        EXPECT_EQ(channel_state_from_text(channel_state_text(state)), state);
    }
    // The reverse lookup is case-sensitive, and a text it does not know gives no value; it is not
    // turned into ChannelState::unknown.
    EXPECT_EQ(channel_state_from_text("Installed"), std::nullopt);
}

// Adds nothing to NamespaceTest; the tests that open sockets use it, the others are plain TESTs.
class Discovery : public test::NamespaceTest {};

// Row i is served at 127.81.1.(i + 1), and the expected records spell out that last number, so
// inserting or moving a row means renumbering the ones after it.
TEST_F(Discovery, ProbeBuildsTheRecordFromDeviceInformationAndApps) {
    struct Case {
        std::string label;
        std::string device_info;
        std::optional<std::string> apps;  // nothing: /query/apps is refused
        std::optional<RokuDevice> expected;
    };
    // The channel state depends on whether the app list holds the id passed to probe_roku, here
    // "dev": the first list gives installed, the second missing.
    const std::string with_dev = "<apps><app id=\"dev\" version=\"2.0.200\">S</app></apps>";
    const std::string without_dev = "<apps><app id=\"12\" version=\"5.1.0\">Netflix</app></apps>";
    const std::string ip = "127.81.1.";
    // The name is taken from the user name, then the friendly name, skipping blank ones, then the
    // default name even if empty, and "Roku" if none of these exists. The model follows a
    // different rule: an empty model-name still wins over model-number, which is used only when no
    // plain model-name tag is found.
    const std::vector<Case> cases = {
        {"user name", device_info_xml("Den", "Roku Ultra", "Friendly", "Default"), with_dev,
         device(ip + "1", "Den", "Roku Ultra")},
        {"empty user name falls to friendly",
         "<device-info><user-device-name></user-device-name><friendly-device-name>Living Room"
         "</friendly-device-name><model-name>Roku Express</model-name></device-info>",
         without_dev, device(ip + "2", "Living Room", "Roku Express", ChannelState::missing)},
        {"default name even when empty",
         "<device-info><friendly-device-name> </friendly-device-name><default-device-name></default-device-name>"
         "</device-info>",
         with_dev, device(ip + "3", "", "")},
        {"no name elements", "<device-info><model-number>4800X</model-number></device-info>", with_dev,
         device(ip + "4", "Roku", "4800X")},
        {"model-name present but empty wins",
         "<device-info><model-name></model-name><model-number>4800X</model-number></device-info>", with_dev,
         device(ip + "5", "Roku", "")},
        {"model-name with an attribute is not found",
         "<device-info><model-name lang=\"en\">Ultra</model-name><model-number>4800X</model-number></device-info>",
         with_dev, device(ip + "6", "Roku", "4800X")},
        {"markup in the name stays text", device_info_xml("<img src=x onerror=alert(1)>", "Roku Ultra"), with_dev,
         device(ip + "7", "<img src=x onerror=alert(1)>", "Roku Ultra")},
        {"apps refused: limited", device_info_xml("Den", "Roku Ultra"), std::nullopt,
         device(ip + "8", "Den", "Roku Ultra", ChannelState::unknown, true)},
        {"not a device-info document", "<html>router</html>", with_dev, std::nullopt},
    };
    // Held by pointer so that a running fake stays at one address while the vector grows.
    std::vector<std::unique_ptr<FakeRoku>> fakes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        FakeSet set;
        set.device_info = cases[i].device_info;
        fakes.push_back(std::make_unique<FakeRoku>(ip + std::to_string(i + 1), set));
        // Scripting the reply overrides the app list of the set. A 403 still leads to a record,
        // but one marked limited with an unknown channel state.
        fakes.back()->script("GET /query/apps", {cases[i].apps ? http_reply(200, *cases[i].apps)
                                                               : http_reply(403, "")});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(probe_roku(ip + std::to_string(i + 1), "dev"), cases[i].expected) << cases[i].label;
    }
    // No set there at all, or a device-info request that fails.
    EXPECT_EQ(probe_roku(ip + "200", "dev"), std::nullopt);
    // The first row was found a moment ago, so the 404 alone makes the difference. Failed device
    // information drops the set entirely, while a failed app list merely limits its record.
    fakes[0]->script("GET /query/device-info", {http_reply(404, "")});
    EXPECT_EQ(probe_roku(ip + "1", "dev"), std::nullopt);
}

// Each sender answers each search twice, so a Roku is heard four times and must be listed once.
// The second one sends no address in its text, which shows that the address is taken from the
// sender of the datagram.
TEST_F(Discovery, SsdpSearchSendsTwiceAndCollectsDistinctRokuSenders) {
    FakeSsdpResponder responder("239.255.255.250", 19102,
                                {{"127.81.2.1", roku_ssdp_answer("127.81.2.1")},
                                 {"127.81.2.2", "HTTP/1.1 200 OK\r\nSERVER: ROKU\r\n\r\n"},
                                 {"127.81.2.3", "HTTP/1.1 200 OK\r\nServer: Sonos\r\n\r\n"}},
                                2);
    SsdpTarget target;
    target.port = 19102;
    std::vector<std::string> found = ssdp_search(target);
    // Answers may arrive in any order, so the addresses are sorted before comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"127.81.2.1", "127.81.2.2"}));
    EXPECT_EQ(responder.searches(), (std::vector<std::string>(2, ssdp_search_message())));

    // A target that cannot be parsed gives an empty result, not an exception.
    target.address = "not an address";
    EXPECT_TRUE(ssdp_search(target).empty());
}

TEST_F(Discovery, FindsTwoSetsBySsdpOnTheRealSearchTarget) {
    FakeSet den;
    den.device_info = device_info_xml("Den", "Roku Express");
    // This list lacks the "dev" app, so Den is expected with its channel missing, while the other
    // set keeps the default and counts as installed.
    den.apps = {{"12", "5.1.0", "Netflix"}};
    FakeRoku living("127.81.3.20");
    FakeRoku den_tv("127.81.3.10", den);
    FakeRoku unannounced("127.81.3.30");  // only a sweep would find it
    FakeSsdpResponder responder(std::string(kSsdpGroup), kSsdpPort,
                                {{"127.81.3.20", roku_ssdp_answer("127.81.3.20")},
                                 {"127.81.3.10", roku_ssdp_answer("127.81.3.10")}},
                                3);
    TvState state;
    std::string server_host = "127.81.3.1";
    // An entry from an earlier pass, which the refresh has to replace and not add to.
    state.rokus->replace({device("127.81.3.99", "Old")});

    const std::vector<RokuDevice> expected = {device("127.81.3.10", "Den", "Roku Express", ChannelState::missing),
                                              device("127.81.3.20", "Living Room", "Roku Ultra")};
    EXPECT_EQ(refresh_rokus(state, server_host), expected);
    EXPECT_EQ(rokus_snapshot(state), expected);
    // Answering both searches three times over still means one probe.
    EXPECT_EQ(count_of(living.request_lines(), "GET /query/device-info"), 1);
    EXPECT_EQ(count_of(den_tv.request_lines(), "GET /query/device-info"), 1);
    // The address lies within the swept range, so a set without requests proves that no sweep ran
    // once the search had found a working set.
    EXPECT_TRUE(unannounced.requests().empty());
}

// The search does bring an answer here, but from a set whose probe fails. The sweep therefore has
// to depend on the records obtained and not on the number of answers.
TEST_F(Discovery, FallsBackToTheSweepWhenNoCandidateIsASet) {
    FakeRoku broken("127.81.4.5");  // answers the search, fails device information
    broken.script("GET /query/device-info", {http_reply(500, "")});
    FakeSet kitchen;
    kitchen.device_info = device_info_xml("kitchen", "Roku Stick");
    FakeRoku kitchen_tv("127.81.4.7", kitchen);
    // Placed on the last address of the sweep, so stopping one too early would lose it.
    FakeRoku limited_tv("127.81.4.254");
    limited_tv.script("GET /query/apps", {http_reply(401, "")});
    FakeSsdpResponder responder("239.255.255.250", 19104, {{"127.81.4.5", roku_ssdp_answer("127.81.4.5")}});

    TvState state;
    std::string server_host = "127.81.4.1";
    const auto found = refresh_rokus(state, server_host, options_on_port(19104, std::chrono::milliseconds(400)));
    // "kitchen" comes before "Living Room" because case is ignored; by plain bytes the capital L
    // would come first.
    const std::vector<RokuDevice> expected = {
        device("127.81.4.7", "kitchen", "Roku Stick"),
        device("127.81.4.254", "Living Room", "Roku Ultra", ChannelState::unknown, true)};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(rokus_snapshot(state), expected);
    EXPECT_EQ(count_of(broken.request_lines(), "GET /query/device-info"), 2);  // search, then sweep

    std::vector<std::string> swept = sweep_subnet("127.81.4.1");
    std::sort(swept.begin(), swept.end());
    EXPECT_EQ(swept, (std::vector<std::string>{"127.81.4.254", "127.81.4.5", "127.81.4.7"}));
    // From 6 to 10 only .7 has a set: .5 and .254 fall outside. The .200 of the host plays no
    // part, as just its first three numbers name the subnet.
    DiscoveryOptions narrow;
    narrow.sweep_first = 6;
    narrow.sweep_last = 10;
    EXPECT_EQ(sweep_subnet("127.81.4.200", narrow), std::vector<std::string>{"127.81.4.7"});
}

// No responder runs on this port, so the first refresh waits out its 300 ms, sweeps an empty
// subnet and still has to overwrite the old entry with an empty list.
TEST_F(Discovery, NoSetAnywhereStoresAnEmptyListAndABadHostMeansNoSweep) {
    TvState state;
    std::string server_host = "127.81.5.1";
    state.rokus->replace({device("127.81.5.9", "Old")});
    const auto options = options_on_port(19105, std::chrono::milliseconds(300));
    EXPECT_TRUE(refresh_rokus(state, server_host, options).empty());
    EXPECT_TRUE(rokus_snapshot(state).empty());

    FakeRoku tv("127.81.5.3");
    for (const char* host : {"", "localhost", "127.81.5", "127.81.5.1.2", "127.81.5.01"}) {
        EXPECT_TRUE(sweep_subnet(host).empty()) << host;
        server_host = host;
        EXPECT_TRUE(refresh_rokus(state, server_host, options).empty()) << host;
    }
    EXPECT_TRUE(tv.requests().empty());
}

// The second caller must wait for the running pass and receive its result, not start another or
// return early with an old list.
TEST_F(Discovery, OverlappingRefreshesShareOnePass) {
    FakeSet slow;
    slow.delay = std::chrono::milliseconds(300);
    FakeRoku tv("127.81.6.2", slow);
    FakeSsdpResponder responder("239.255.255.250", 19106, {{"127.81.6.2", roku_ssdp_answer("127.81.6.2")}});
    TvState state;
    std::string server_host = "127.81.6.1";
    // The 600 ms window, with the 300 ms delay of the set on top, keeps the first pass going long
    // enough for the second thread to join it.
    const auto options = options_on_port(19106, std::chrono::milliseconds(600));

    // Each thread writes one of these, and they are read only after both joins, so no lock is
    // needed.
    std::vector<RokuDevice> first, second;
    std::thread a([&] { first = refresh_rokus(state, server_host, options); });
    while (!discovery_running(state)) std::this_thread::yield();
    TvState copy = state;  // a copy shares the gate, as every thread's copy does
    std::thread b([&] { second = refresh_rokus(copy, server_host, options); });
    a.join();
    b.join();

    const std::vector<RokuDevice> expected = {device("127.81.6.2", "Living Room", "Roku Ultra")};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    // Two callers but one request for device information, which shows that they shared a pass;
    // equal results alone would not.
    EXPECT_EQ(count_of(tv.request_lines(), "GET /query/device-info"), 1);
    EXPECT_FALSE(discovery_running(state));

    // A refresh asked for after the pass ended runs a pass of its own.
    EXPECT_EQ(refresh_rokus(state, server_host, options), expected);
    // The count runs on from before: one request from the shared pass and one from this new pass.
    EXPECT_EQ(count_of(tv.request_lines(), "GET /query/device-info"), 2);
}

TEST_F(Discovery, ProbeThreadsAreBounded) {
    // All six sets share this meter, so highest is the peak number of connections across them
    // together, not for a single set.
    auto meter = std::make_shared<test::ConnectionMeter>();
    std::vector<std::unique_ptr<FakeRoku>> fakes;
    std::vector<std::string> addresses;
    FakeSet slow;
    // Without a delay the probes could finish too quickly to overlap, and a missing limit might go
    // unnoticed.
    slow.delay = std::chrono::milliseconds(100);
    for (int i = 1; i <= 6; ++i) {
        addresses.push_back("127.81.7." + std::to_string(i));
        slow.device_info = device_info_xml("TV " + std::to_string(i), "Roku Ultra");
        fakes.push_back(std::make_unique<FakeRoku>(addresses.back(), slow));
        fakes.back()->share_meter(meter);
    }
    DiscoveryOptions options;
    options.max_probe_threads = 2;
    auto found = probe_addresses(addresses, options);
    // Probes run side by side, so the order in which records come back is not fixed.
    sort_devices_by_name(found);
    EXPECT_EQ(names_of(found), (std::vector<std::string>{"TV 1", "TV 2", "TV 3", "TV 4", "TV 5", "TV 6"}));
    // An upper bound and not an equality, because timing may keep the two threads from ever being
    // connected at the same moment.
    EXPECT_LE(meter->highest, 2);
    EXPECT_TRUE(probe_addresses({}, options).empty());
}

}  // namespace
}  // namespace sv
