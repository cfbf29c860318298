#pragma once
// One running copy of the program per user. The first copy takes a lock file
// and listens on a Unix-domain socket beside it; a later copy finds the lock
// taken, connects, hands over its arguments and working directory, and ends.
// Needs no session bus.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv {

// What a later launch hands to the running copy.
struct HandOver {
    std::vector<std::string> arguments;
    std::string working_directory;
};

// The running copy's side: the held lock and the listening socket.
class InstanceListener;

struct InstanceClaim {
    // Set when this process is the first copy.
    std::shared_ptr<InstanceListener> listener;
    // Set when this process could not settle which copy it is: why.
    std::optional<std::string> error;
    // With an error: another copy holds the lock but could not be reached.
    bool other_copy_running = false;
};

// The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is set
// and absolute, else `fallback`.
std::filesystem::path instance_folder(const std::filesystem::path& fallback);

// Becomes the first copy (lock taken, socket listening) or, when another copy
// holds the lock, hands `hand_over` to it. `name` names the lock ("NAME.lock")
// and the socket ("NAME.sock") in `folder`. Neither listener nor error set:
// the hand-over was delivered and this process should end.
InstanceClaim claim_single_instance(const std::filesystem::path& folder, const std::string& name,
                                    const HandOver& hand_over);

// Accepts hand-overs on a thread of its own and passes each to `on_launch`
// (on that thread) for as long as the process runs.
void serve_hand_overs(std::shared_ptr<InstanceListener> listener, std::function<void(HandOver)> on_launch);

// The message on the socket: one JSON object {"args": [...], "cwd": "..."}.
// A text beyond the bounds of JSON from other programs is no message.
std::string hand_over_text(const HandOver& hand_over);
std::optional<HandOver> parse_hand_over(const std::string& text);

}  // namespace sv
