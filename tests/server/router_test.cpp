// The router's own steps, called directly with requests whose peer address
// is chosen by the test: client kinds, the cross-site refusal of the
// remote-access settings, OPTIONS, path matching, the built-in pages and
// pictures, the QR code, and the per-request id filter.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "server/compiled_assets.h"
#include "server/compiled_pages.h"
#include "server/media_routes.h"
#include "server/read_routes.h"
#include "server/remote_qr.h"
#include "server/router.h"
#include "util/json_text.h"

namespace sv {
namespace {

struct Peer {
    const char* address = nullptr;  // nullptr: the peer is unknown
    std::uint16_t port = 40000;
};

// The defaults describe a loopback client that names the server by its own address, so a test
// giving only method and target passes the host and locality checks. Passing {} as headers
// replaces the default Host and sends no header at all, which several tests rely on.
HttpRequest make_request(std::string method, std::string target, Peer peer = {"127.0.0.1"},
                         std::vector<HttpHeader> headers = {{"Host", "127.0.0.1:8080"}}) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    // The null pointer must never be turned into a string, so an unknown peer leaves peer_address
    // as the request was constructed.
    if (peer.address) request.peer_address = peer.address;
    request.peer_port = peer.port;
    request.headers = std::move(headers);
    return request;
}

// Compares names exactly, letter case included, and returns the first match. A missing header
// gives nullopt, which differs from a header with an empty value, so EXPECT_EQ against a text also
// proves that the header is there.
std::optional<std::string> header_of(const HttpResponse& response, std::string_view name) {
    for (const auto& h : response.headers) {
        if (h.name == name) return h.value;
    }
    return std::nullopt;
}

// Takes the request by value so that the result of make_request can be passed straight in.
HttpResponse route(AppState& state, HttpRequest request) { return route_request(state, request); }

TEST(RouterClients, LoopbackPeersAreLocalAndEveryOtherPeerIsRemote) {
    AppState state;
    state.relayed_ports->write([](auto& ports) { ports.insert(45000); });
    struct Case {
        Peer peer;
        bool local;
    };
    const Case cases[] = {
        {{"127.0.0.1"}, true},
        {{"127.0.0.2"}, true},
        {{"127.255.255.254"}, true},
        {{"::1"}, true},
        {{"192.168.1.40"}, false},   // e.g. this computer's own LAN address
        {{"10.0.0.5"}, false},
        {{"::ffff:127.0.0.1"}, false},  // IPv4-mapped forms are remote
        {{"fe80::1"}, false},
        {{nullptr}, false},             // peer unknown
        {{"127.0.0.1", 45000}, false},  // relayed by the tunnel
        {{"127.0.0.1", 45001}, true},
    };
    for (const auto& c : cases) {
        const HttpRequest request = make_request("GET", "/api/info", c.peer);
        const RouteContext ctx = route_context_for(state, request);
        const std::string shown = std::string(c.peer.address ? c.peer.address : "(none)") + ":" +
                                  std::to_string(c.peer.port);
        EXPECT_EQ(ctx.local, c.local) << shown;
        // An unknown peer must come out as an empty client address, not as some placeholder text.
        EXPECT_EQ(ctx.client_address, c.peer.address ? c.peer.address : "");
        // The remote-access settings answer only this computer's own clients.
        const HttpResponse reply = route(state, make_request("GET", "/api/remote", c.peer));
        EXPECT_EQ(reply.status, c.local ? 200 : 403) << shown;
        if (!c.local) {
            EXPECT_EQ(reply.body, "Forbidden");
        }
    }
}

TEST(RouterClients, RemoteSettingsRefuseOtherSitesAndAreNotReadableCrossOrigin) {
    AppState state;
    // A known address is stored so that a 200 reply can be shown to hold the real settings and not
    // just some JSON.
    state.library.remote->write([](RemoteConfig& remote) { remote.email = "ann@example.com"; });
    struct Case {
        std::vector<HttpHeader> headers;
        int status;
    };
    const Case cases[] = {
        {{{"Host", "127.0.0.1:8080"}}, 200},
        {{{"Host", "localhost:8080"}}, 200},
        {{{"Host", "[::1]:8080"}}, 200},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, 200},
        {{{"Host", "localhost:8080"}, {"Origin", "http://localhost:8080"}}, 200},
        {{{"Host", "evil.example:8080"}}, 403},        // DNS rebinding
        {{{"Host", "127.0.0.1:9090"}}, 403},
        {{{"Host", "127.0.0.1"}}, 403},
        {{}, 403},                                     // no Host at all
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}}, 403},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, 403},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "https://127.0.0.1:8080"}}, 403},
    };
    for (const auto& c : cases) {
        const HttpResponse reply = route(state, make_request("POST", "/api/remote", {"127.0.0.1"}, c.headers));
        std::string shown;
        for (const auto& h : c.headers) shown += h.name + ": " + h.value + "; ";
        EXPECT_EQ(reply.status, c.status) << shown;
        // The permission is missing on the accepted replies too. A browser then keeps the settings
        // from a script of another origin even when the request itself went through.
        EXPECT_FALSE(header_of(reply, "Access-Control-Allow-Origin")) << shown;
        EXPECT_EQ(header_of(reply, "X-Content-Type-Options"), "nosniff");
        if (c.status == 200) {
            const Json body = Json::parse(reply.body);
            EXPECT_EQ(body.at("email"), "ann@example.com");
            EXPECT_FALSE(body.contains("status"));
        } else {
            EXPECT_EQ(reply.body, "Forbidden");
        }
    }
    // Every other reply keeps the cross-origin permission.
    EXPECT_EQ(header_of(route(state, make_request("GET", "/api/info")), "Access-Control-Allow-Origin"), "*");
}

TEST(RouterClients, OnlyOurOwnHostNamesAreAnswered) {
    AppState state;
    const std::string own = this_host_name();
    struct Case {
        std::string host;
        bool answered;
    };
    std::vector<Case> cases = {
        {"127.0.0.1:8080", true},
        {"192.168.1.40:8080", true},  // a TV or a phone on the network
        {"10.0.0.5", true},
        {"[::1]:8080", true},
        {"[fe80::1]", true},
        {"localhost:8080", true},
        {"LocalHost", true},
        {"localhost.:8080", true},
        {"", true},
        {"evil.example:8080", false},  // DNS rebinding: a foreign name that points here
        {"EVIL.example", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.nip.io:8080", false},
        {"evil.example.:8080", false},
        {"999.0.0.1:8080", false},
        {"[evil]:8080", false},
        {"127.0.0.1:8080@evil.example", false},
    };
    // With an empty machine name the rows would become ":8080" and ".evil.example" and say nothing
    // about it. For a machine called den, den:8080 and den.local:8080 are answered but
    // den.evil.example is not: the name has to match as a whole, not as a beginning.
    if (!own.empty()) {
        cases.push_back({own + ":8080", true});
        cases.push_back({own + ".local:8080", true});
        cases.push_back({own + ".evil.example", false});
    }
    for (const Case& c : cases) {
        for (const char* method : {"GET", "OPTIONS"}) {
            for (const char* path : {"/api/info", "/media/abc", "/", "/no/such/path"}) {
                const HttpResponse reply =
                    route(state, make_request(method, path, {"127.0.0.1"}, {{"Host", c.host}}));
                if (c.answered) {
                    // Answered means not refused, whatever the status: /no/such/path may still
                    // give 404 and OPTIONS gives 204, so a comparison with 200 would be wrong
                    // here.
                    EXPECT_NE(reply.status, 403) << c.host << " " << method << " " << path;
                } else {
                    EXPECT_EQ(reply.status, 403) << c.host << " " << method << " " << path;
                    EXPECT_EQ(reply.body, "Forbidden");
                    // Even the refusal stays unreadable to the foreign page that caused it.
                    EXPECT_FALSE(header_of(reply, "Access-Control-Allow-Origin"));
                }
            }
        }
    }
    // Without any Host header (HTTP/1.0) the request is answered.
    EXPECT_EQ(route(state, make_request("GET", "/api/info", {"192.168.1.40"}, {})).status, 200);
}

TEST(RouterClients, OnlyPagesOfThisComputerMayReadReplies) {
    AppState state;
    state.host = "192.168.1.5";
    struct Case {
        std::optional<std::string> origin;
        bool readable;
    };
    const Case cases[] = {
        {std::nullopt, true},  // the TV channel, players, curl
        {"null", true},        // the dashboard opened from a file
        {"http://127.0.0.1:8080", true},
        {"http://localhost:5173", true},
        {"https://LOCALHOST", true},
        {"http://[::1]:3000", true},
        {"http://192.168.1.5:8080", true},  // the phone page on the LAN address
        {"http://evil.example", false},
        {"https://evil.example:8080", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.nip.io:8080", false},
        {"http://192.168.1.5:9090", false},
        {"http://192.168.1.5", false},
        {"http://192.168.1.6:8080", false},
        {"http://evil.example@127.0.0.1:8080", false},
        {"file://", false},
        {"ftp://127.0.0.1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::vector<HttpHeader> headers = {{"Host", "127.0.0.1:8080"}};
        // No Origin header and an empty one are different cases with opposite results: nullopt
        // sends none and the reply is readable, "" sends an empty value and it is not.
        if (c.origin) headers.push_back({"Origin", *c.origin});
        for (const char* path : {"/api/files", "/api/info", "/media/abc", "/no/such/path"}) {
            for (const char* method : {"GET", "OPTIONS"}) {
                const HttpResponse reply = route(state, make_request(method, path, {"127.0.0.1"}, headers));
                const std::string shown = c.origin.value_or("(none)") + " " + method + " " + path;
                // The permission is either "*" or absent. The caller's origin is never echoed, and
                // the nullopt side fails if the header is present with any value.
                EXPECT_EQ(header_of(reply, "Access-Control-Allow-Origin"),
                          c.readable ? std::optional<std::string>("*") : std::nullopt)
                    << shown;
                // Everything else about the reply stays as it is.
                EXPECT_EQ(header_of(reply, "Access-Control-Allow-Methods"), "GET, HEAD, POST, OPTIONS") << shown;
                EXPECT_EQ(header_of(reply, "X-Content-Type-Options"), "nosniff") << shown;
            }
        }
    }
}

// The requests come from a LAN address and carry no Host. /api/remote would refuse such a peer
// with 403, yet OPTIONS gets 204 there and on an unknown path, so it is answered before the path
// and its local-only rule are looked at. The check of a foreign Host still comes first, as
// OnlyOurOwnHostNamesAreAnswered shows.
TEST(RouterPaths, OptionsAnswersEveryPathInAnyLetterCase) {
    AppState state;
    for (const char* method : {"OPTIONS", "options", "OpTiOnS"}) {
        for (const char* path : {"/api/info", "/no/such/path", "/api/remote", "/media/abc"}) {
            const HttpResponse reply = route(state, make_request(method, path, {"10.0.0.9"}, {}));
            EXPECT_EQ(reply.status, 204) << method << " " << path;
            EXPECT_TRUE(reply.body.empty());
            EXPECT_EQ(header_of(reply, "Access-Control-Allow-Methods"), "GET, HEAD, POST, OPTIONS");
            EXPECT_EQ(header_of(reply, "Access-Control-Allow-Headers"), "Content-Type, Range");
        }
    }
    // A method that merely starts like OPTIONS is routed by its path.
    EXPECT_EQ(route(state, make_request("OPTIONSX", "/nowhere")).status, 404);
}

// The query is cut off first and the rest is compared as it stands: a trailing slash, other letter
// case or an undecoded %2F is a different path. POST, PUT, DELETE and HEAD reach the same routes
// as GET. Paths under /thumbnails/ go to their own route, which the text "No thumbnail" tells
// apart from the general "Not found".
TEST(RouterPaths, PathsMatchExactlyAndTheMethodDoesNotMatter) {
    AppState state;
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;  // empty: not compared
    };
    const Case cases[] = {
        {"GET", "/api/info/", 404, "Not found"},
        {"GET", "/API/INFO", 404, "Not found"},
        {"GET", "/api/Info", 404, "Not found"},
        {"GET", "/api/info%2F", 404, "Not found"},
        {"GET", "/nowhere", 404, "Not found"},
        {"GET", "", 404, "Not found"},
        {"GET", "/assets/", 404, "Not found"},
        {"GET", "/assets", 404, "Not found"},
        {"GET", "/assets/WI-FI.png", 404, "Not found"},
        {"GET", "/assets/../assets/wi-fi.png", 404, "Not found"},
        {"GET", "/assets/wi-fi.png/", 404, "Not found"},
        {"POST", "/api/info", 200, ""},
        {"DELETE", "/api/info?x=1", 200, ""},
        {"PUT", "/api/files", 200, ""},
        {"HEAD", "/", 200, ""},
        {"GET", "/thumbnails/..", 404, "No thumbnail"},
        {"GET", "/thumbnails/..jpg", 404, "No thumbnail"},
        {"GET", "/thumbnails/.jpg", 404, "No thumbnail"},
        {"GET", "/thumbnails/", 404, "No thumbnail"},
        {"GET", "/thumbnails/unknown-id", 404, "No thumbnail"},
    };
    for (const auto& c : cases) {
        const HttpResponse reply = route(state, make_request(c.method, c.target));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        if (*c.body) {
            EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
        }
        // A 404 is as readable as a 200, since none of these requests sends an Origin.
        EXPECT_EQ(header_of(reply, "Access-Control-Allow-Origin"), "*") << c.target;
    }
    const Json files = Json::parse(body_text(route(state, make_request("POST", "/api/files"))));
    // With nothing in the library, "files" must still be an array and not null, so a client can
    // loop over it without a special case.
    EXPECT_TRUE(files.at("files").is_array());
}

TEST(RouterPages, PagesAreOurOwnWithTheirCacheRules) {
    AppState state;
    for (const char* path : {"/", "/index.html", "/dashboard.html", "/?x=1"}) {
        const HttpResponse reply = route(state, make_request("GET", path));
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.body, dashboard_page());
        EXPECT_EQ(header_of(reply, "Content-Type"), "text/html; charset=utf-8");
        // no-store forbids keeping the page at all, so the browser fetches it again on each visit.
        // The remote page below uses no-cache, which allows a stored copy but has it checked with
        // the server before use.
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-store");
        EXPECT_EQ(header_of(reply, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(header_of(reply, "Content-Security-Policy"), "frame-src 'none'; frame-ancestors 'none'");
    }
    for (const char* path : {"/remote", "/remote/", "/remote/index.html"}) {
        const HttpResponse reply = route(state, make_request("GET", path));
        EXPECT_EQ(reply.status, 200) << path;
        // The reply is the compiled page plus one line end, unlike the dashboard, which is sent
        // exactly as compiled. Comparing with remote_page() alone would fail by two bytes.
        EXPECT_EQ(reply.body, std::string(remote_page()) + "\r\n");
        EXPECT_EQ(header_of(reply, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-cache");
        EXPECT_EQ(header_of(reply, "Content-Security-Policy"), "frame-src 'none'; frame-ancestors 'none'");
    }
    // Only the two pages carry the policy.
    for (const char* path : {"/assets/solvarinetv-logo.png", "/api/info", "/remote/qr.svg"}) {
        EXPECT_FALSE(header_of(route(state, make_request("GET", path)), "Content-Security-Policy")) << path;
    }
    EXPECT_NE(remote_page().find("<title>Solvarine Remote</title>"), std::string_view::npos);
    for (const std::string_view page : {remote_page()}) {
        // Nothing is fetched from or linked to anywhere else (scripts may
        // hold "//" comments, so only addresses count).
        for (const char* outside : {"http:", "https:", "://", "\"//", "src=", "href=", "@import", "url("}) {
            EXPECT_EQ(page.find(outside), std::string_view::npos) << outside;
        }
    }
    // The page is kept with CRLF line ends, so converting its source to plain LF fails this line.
    EXPECT_NE(remote_page().find("\r\n"), std::string_view::npos);
    // One letter short of /remote/index.html is a different path: page addresses are not matched
    // by their beginning.
    EXPECT_EQ(route(state, make_request("GET", "/remote/index.htm")).status, 404);
}

// The dashboard loads its pictures from this server and calls no other
// address than the local server's own.
TEST(RouterPages, DashboardLoadsNothingFromElsewhere) {
    // This test searches the compiled text itself and calls no route, so it needs no AppState.
    const std::string_view page = dashboard_page();
    EXPECT_NE(page.find("<title>Solvarine TV</title>"), std::string_view::npos);
    EXPECT_EQ(page.find("https://"), std::string_view::npos);
    EXPECT_EQ(page.find("@import"), std::string_view::npos);
    // Every picture gets its address from the API's at start (from a file,
    // http://localhost:8080), so none is written as a fixed address, and
    // every picture the markup names is one of ours.
    for (const std::string_view opener : {"src=\"", "url(\"", "url('", "href=\""}) {
        EXPECT_EQ(page.find(opener), std::string_view::npos) << opener;
    }
    for (const std::string_view fixed : {"\"/assets/", "'/assets/", "`/assets/", "(/assets/"}) {
        EXPECT_EQ(page.find(fixed), std::string_view::npos) << fixed;
    }
    constexpr std::string_view named = "data-asset=\"";
    std::size_t pictures = 0;
    // Walks through each data-asset attribute and cuts out its value. The marker is 12 characters
    // long, so for data-asset="wi-fi.png" found at 100 the name starts at 112, the closing quote
    // is at 121, and substr(112, 9) gives wi-fi.png. Searching on from at + 1 keeps the loop from
    // finding the same place again.
    for (auto at = page.find(named); at != std::string_view::npos; at = page.find(named, at + 1)) {
        const auto start = at + named.size();
        const std::string_view name = page.substr(start, page.find('"', start) - start);
        EXPECT_TRUE(compiled_picture(name)) << name;
        ++pictures;
    }
    // Without a lower bound the loop would pass silently if the attribute were renamed and nothing
    // was found.
    EXPECT_GE(pictures, 8u);
    for (auto at = page.find("http://"); at != std::string_view::npos; at = page.find("http://", at + 1)) {
        EXPECT_EQ(page.substr(at, 21), "http://localhost:8080") << page.substr(at, 60);
    }
    // One document: every style sheet and script is inside it.
    EXPECT_EQ(page.find("<script src="), std::string_view::npos);
    EXPECT_EQ(page.find("<link rel=\"stylesheet\""), std::string_view::npos);
}

TEST(RouterPages, EveryBuiltInPictureAndTheQrCode) {
    AppState state;
    state.host = "192.168.1.40";
    // A picture added or removed has to change this number too. ASSERT stops the test here, so an
    // empty list cannot make the loop below pass without checking anything.
    ASSERT_EQ(compiled_picture_names().size(), 11u);
    for (const std::string_view name : compiled_picture_names()) {
        // A doubled prefix must lead to the same picture, and the ?v=2 added below must not become
        // part of its name.
        for (const std::string prefix : {"/assets/", "/assets//assets/"}) {
            const HttpResponse reply = route(state, make_request("GET", prefix + std::string(name) + "?v=2"));
            EXPECT_EQ(reply.status, 200) << name;
            EXPECT_EQ(reply.body, *compiled_picture(name));
            EXPECT_EQ(header_of(reply, "Content-Type"), "image/png");
            EXPECT_EQ(header_of(reply, "Cache-Control"), "public, max-age=86400");
        }
    }
    // Browsers ask every page's server for its icon: the program's own.
    const HttpResponse icon = route(state, make_request("GET", "/favicon.ico"));
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.body, compiled_page_icon());
    // The path ends in .ico but the bytes are a PNG: its signature is these eight bytes, which
    // agrees with the image/png type checked next.
    EXPECT_EQ(icon.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(header_of(icon, "Content-Type"), "image/png");
    EXPECT_EQ(header_of(icon, "Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(route(state, make_request("GET", "/favicon.ico/")).status, 404);
    const HttpResponse qr = route(state, make_request("GET", "/remote/qr.svg?t=1700000000"));
    EXPECT_EQ(qr.status, 200);
    EXPECT_EQ(header_of(qr, "Content-Type"), "image/svg+xml");
    EXPECT_EQ(header_of(qr, "Cache-Control"), "no-cache");
    // The code holds the address a phone has to open, made from state.host, port 8080 and /remote.
    // The t= value in the request changes the address asked for but not the picture.
    EXPECT_EQ(qr.body, *remote_qr_svg("http://192.168.1.40:8080/remote"));
}

TEST(RouterFilter, AlbumPairsAndRemoteVisibilityMakeOneFilter) {
    AppState state;
    std::vector<MediaItem> items;
    for (const char* id : {"a1", "a2", "b1", "b2"}) {
        MediaItem item;
        item.id = id;
        item.rootFolder = "/media";
        // The folder is the first letter of the id and is relative to rootFolder: a1 becomes
        // folder "a" and path "a/a1.jpg", which the album's and the access record's "/media/a"
        // cover.
        item.folder = std::string(1, id[0]);
        item.path = item.folder + "/" + id + ".jpg";
        items.push_back(item);
    }
    state.library.index->replace(items);
    state.library.albums->replace({Album{"al1", "A and b1", {"/media/a"}, {"b1"}, 0}});
    state.library.tv_access->replace(TvAccessMap{{"10.0.0.7", TvAccess{"custom", {}, {"/media/b"}}},
                                                 {"10.0.0.8", TvAccess{"all", {}, {}}}});
    struct Case {
        const char* target;
        Peer peer;
        // nullopt means that nothing is narrowed, which is not the same as an empty set of ids.
        std::optional<IdSet> filter;
        // Tells whether the query named an album, not whether one was found: album=zz sets it
        // although the filter stays nullopt.
        bool album_given;
    };
    const Case cases[] = {
        {"/api/rows", {"127.0.0.1"}, std::nullopt, false},
        {"/api/rows?album=", {"127.0.0.1"}, std::nullopt, false},             // empty: no album
        {"/api/rows?album=&album=al1", {"127.0.0.1"}, std::nullopt, false},   // only the first pair counts
        {"/api/rows?album=al1&album=zz", {"127.0.0.1"}, IdSet{"a1", "a2", "b1"}, true},
        {"/api/rows?album=zz", {"127.0.0.1"}, std::nullopt, true},            // unknown: narrows nothing
        {"/api/rows", {"10.0.0.7"}, IdSet{"b1", "b2"}, false},
        {"/api/rows?album=al1", {"10.0.0.7"}, IdSet{"b1"}, true},             // both: the intersection
        {"/api/rows?album=zz", {"10.0.0.7"}, IdSet{"b1", "b2"}, true},
        {"/api/rows", {"10.0.0.8"}, std::nullopt, false},                      // mode "all"
        {"/api/rows", {"10.0.0.9"}, std::nullopt, false},                      // no record
    };
    // This computer's own clients see everything, whatever a record says.
    state.library.tv_access->write([](TvAccessMap& access) { access["127.0.0.1"] = TvAccess{"custom", {}, {"/media/a"}}; });
    for (const auto& c : cases) {
        const HttpRequest request = make_request("GET", c.target, c.peer);
        const RouteContext ctx = route_context_for(state, request);
        // Each row must give an address: it is printed as a C string, and streaming a null pointer
        // is undefined.
        EXPECT_EQ(ctx.filter, c.filter) << c.target << " from " << c.peer.address;
        EXPECT_EQ(ctx.album_given, c.album_given) << c.target;
        EXPECT_EQ(ctx.path, "/api/rows");
    }
    // A relayed request from 127.0.0.1 is narrowed by the record of its address.
    state.relayed_ports->write([](auto& ports) { ports.insert(45000); });
    const HttpRequest relayed = make_request("GET", "/api/rows", {"127.0.0.1", 45000});
    // The parentheses around the set are needed, since the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(route_context_for(state, relayed).filter, (IdSet{"a1", "a2"}));

    // Every library view is narrowed; files, pictures and other routes never
    // read the filter, so it is not worked out for them (it walks the index).
    for (const char* target : {"/api/files", "/api/index", "/api/group?key=x", "/api/search?q=a"}) {
        EXPECT_EQ(route_context_for(state, make_request("GET", target, {"10.0.0.7"})).filter, (IdSet{"b1", "b2"}))
            << target;
    }
    for (const char* target : {"/media/b1", "/thumbnails/b1", "/display/b1?h=720", "/api/info", "/api/albums",
                               "/media/b1?album=al1"}) {
        EXPECT_EQ(route_context_for(state, make_request("GET", target, {"10.0.0.7"})).filter, std::nullopt)
            << target;
    }
    // The same path and peer give {b1, b2} with GET, but OPTIONS is answered without looking at
    // the library.
    EXPECT_EQ(route_context_for(state, make_request("OPTIONS", "/api/rows", {"10.0.0.7"})).filter, std::nullopt);
}

TEST(RouterHelpers, QueryNumbersPrefixesAndTheAlbumRow) {
    struct Height {
        const char* url;
        std::uint32_t h;
    };
    // The height is rounded up to the next of 360, 480, 720, 1080, 1440 and 2160: 361 gives 480
    // and 1081 gives 1440. Numbers outside are held at the ends, so 0 gives 360 and 9000 gives
    // 2160. A missing, empty or non-numeric value gives 1080, and so does one too long for a
    // 64-bit integer, which is not treated as merely large.
    for (const auto& c : {Height{"/display/x", 1080}, Height{"/display/x?h=100", 360}, Height{"/display/x?h=9000", 2160},
                          Height{"/display/x?h=720", 720}, Height{"/display/x?h=abc", 1080},
                          Height{"/display/x?h=", 1080}, Height{"/display/x?h=99999999999999999999999", 1080},
                          Height{"/display/x?h=0", 360}, Height{"/display/x?h=361", 480},
                          Height{"/display/x?h=481", 720}, Height{"/display/x?h=1000", 1080},
                          Height{"/display/x?h=1081", 1440}, Height{"/display/x?h=1441", 2160},
                          Height{"/display/x?h=2160", 2160}}) {
        EXPECT_EQ(display_height(c.url), c.h) << c.url;
    }
    struct Thumb {
        const char* id;
        std::optional<std::string> checked;
    };
    // Each ".jpg" at the end is taken off, in lower case only, and what is left is checked after
    // that. The order matters: "...jpg" becomes "..", "..jpg" becomes "." and ".jpg" becomes
    // empty, and all three are refused, as is an id with a slash.
    for (const auto& c : {Thumb{"abc", "abc"}, Thumb{"abc.jpg", "abc"}, Thumb{"abc.jpg.jpg", "abc"},
                          Thumb{"abc.JPG", "abc.JPG"}, Thumb{"..", std::nullopt}, Thumb{"..jpg", std::nullopt},
                          Thumb{"...jpg", std::nullopt}, Thumb{".jpg", std::nullopt}, Thumb{"a/b", std::nullopt},
                          Thumb{"", std::nullopt}}) {
        EXPECT_EQ(thumbnail_id(c.id), c.checked) << c.id;
    }
    // The prefix is removed as long as the rest starts with it: "/media//media/x" becomes
    // "/media/x" and then "x". In the next case "x/media/" no longer starts with it, so the later
    // occurrence stays.
    EXPECT_EQ(after_prefixes("/media//media/x", "/media/"), "x");
    EXPECT_EQ(after_prefixes("/media/x/media/", "/media/"), "x/media/");
}

}  // namespace
}  // namespace sv
