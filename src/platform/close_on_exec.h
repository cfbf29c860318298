#pragma once
// Descriptors that no child process inherits. WebKit starts its helper
// processes letting every descriptor without close-on-exec through, so each
// socket and file of ours is opened with the flag from its first moment:
// set afterwards, another thread's child could slip in between.

namespace sv {

// What opening or accepting gave: the descriptor, or -1 and the errno value.
struct NewDescriptor {
    int fd = -1;
    int error = 0;
};

// A socket like ::socket(family, type, protocol), close-on-exec.
NewDescriptor open_socket_close_on_exec(int family, int type, int protocol);

// The next connection waiting on the listening socket `listener`,
// close-on-exec; error EAGAIN when none is waiting (on a non-blocking one).
NewDescriptor accept_close_on_exec(int listener);

// Whether `fd` is marked close-on-exec.
bool is_close_on_exec(int fd);

// Closes a descriptor this process no longer needs.
void close_descriptor(int fd);

}  // namespace sv
