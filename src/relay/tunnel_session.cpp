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

    if (auto error = relay.send_text(hello_message(account_id, account_secret))) return error;

    for (;;) {
        const bool sharing = state.library.remote->read([](const RemoteConfig& remote) { return remote.sharing; });
        if (!sharing) {
            relay.close();
            return std::nullopt;
        }
        RelayRead next = relay.read(timings.relay_read);
        switch (next.kind) {
            case RelayRead::Kind::timeout:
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
            if (auto error = forward_request(state, relay, text->message, timings.local_read)) return error;
        }
    }
}

}  // namespace sv
