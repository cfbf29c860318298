/*
 * Builds the search message, has the UDP helper send it, and filters the replies down to candidate
 * addresses. Matching on text only narrows the field; whether a candidate really is a set is not
 * checked here.
 */
#include "tv/ssdp_search.h"

#include <algorithm>

#include "platform/udp_search.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace sv {

std::string ssdp_search_message() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "Host: 239.255.255.250:1900\r\n"
           "Man: \"ssdp:discover\"\r\n"
           "ST: roku:ecp\r\n"
           "MX: 1\r\n"
           "\r\n";
}

bool ssdp_reply_mentions_roku(std::string_view datagram) {
    return unicode_lower(repair_utf8(datagram)).find("roku") != std::string::npos;
}

std::vector<std::string> ssdp_search(const SsdpTarget& target) {
    // Declared outside the try block so that addresses gathered before an exception are still
    // returned.
    std::vector<std::string> candidates;
    try {
        UdpSearch search;
        search.address = target.address;
        search.port = target.port;
        search.message = ssdp_search_message();
        search.sends = 2;
        search.listen_window = target.listen_window;
        search.receive_timeout = kSsdpReceiveTimeout;
        run_udp_search(search, [&](std::string_view sender, std::string_view datagram) {
            if (!ssdp_reply_mentions_roku(datagram)) return;
            // The search goes out twice, so one set may well answer twice; its address is kept
            // once, at its first position.
            if (std::find(candidates.begin(), candidates.end(), sender) == candidates.end()) {
                candidates.emplace_back(sender);
            }
        });
    } catch (...) {
        // Running out of memory while collecting: keep what was found.
    }
    return candidates;
}

}  // namespace sv
