#include "relay/forward_request.h"
#include "relay/relay_dial.h"
#include "relay/relay_messages.h"
#include "relay/tunnel.h"
#include "util/log.h"

namespace sv {

std::optional<std::string> tunnel_session(AppState& state, std::string_view relay_address,
                                          std::string_view account_id, std::string_view account_secret,
                                          const TunnelTimings& timings) {
    log_line("[tunnel] dialing " + std::string(relay_address));
    RelayDial dial = dial_relay(relay_address, timings);
    if (!dial.connection) return dial.error;
    RelayConnection& relay = *dial.connection;

    const auto sharing_on = [&state] {
        return state.library.remote->read([](const RemoteConfig& remote) { return remote.sharing; });
    };
    // A switch-off also stops an answer on its way, at the same pace as an
    // idle session notices it.
    relay.set_keep_going(sharing_on);
    const ForwardWatch watch{timings.local_read, timings.relay_read, sharing_on};

    if (auto error = relay.send_text(hello_message(account_id, account_secret))) {
        return sharing_on() ? error : std::nullopt;
    }

    // A relay that has gone quiet is pinged; one that stays silent (a
    // sleeping computer's router forgets the connection without a word) is
    // given up, so the supervisor dials again.
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_ping{};
    for (;;) {
        if (!sharing_on()) {
            relay.close();
            return std::nullopt;
        }
        RelayRead next = relay.read(timings.relay_read);
        switch (next.kind) {
            case RelayRead::Kind::timeout: {
                const auto now = Clock::now();
                const auto quiet = now - relay.last_heard();
                if (quiet >= timings.relay_silence) {
                    return "nothing came from the relay for " + duration_text(timings.relay_silence);
                }
                if (quiet >= timings.ping_after && now - last_ping >= timings.ping_after) {
                    if (auto error = relay.send_ping("")) return sharing_on() ? error : std::nullopt;
                    last_ping = now;
                }
                continue;
            }
            case RelayRead::Kind::binary:
                continue;
            case RelayRead::Kind::closed:
                return std::nullopt;
            case RelayRead::Kind::failed:
                return next.error;
            case RelayRead::Kind::text:
                break;
        }
        const auto text = parse_relay_text(next.data);
        if (!text) continue;
        if (text->type == "ready") {
            log_line("[tunnel] up");
        } else if (text->type == "denied") {
            return "relay refused the account";
        } else if (text->type == "req") {
            if (auto error = forward_request(state, relay, text->message, watch)) {
                // Given up because sharing was switched off: a clean end.
                if (!sharing_on()) {
                    relay.close();
                    return std::nullopt;
                }
                return error;
            }
        }
    }
}

}  // namespace sv
