/*
 * Makes sockets that carry the close-on-exec flag from the very call that creates them. A failure
 * comes back as -1 with errno copied at once, before a later call can change it.
 */
#include "platform/close_on_exec.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sv {

NewDescriptor open_socket_close_on_exec(int family, int type, int protocol) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return {-1, errno};
    return {fd, 0};
}

NewDescriptor accept_close_on_exec(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return {fd, 0};
        // A signal that interrupts the wait is no failure, so accept again.
        if (errno != EINTR) return {-1, errno};
    }
}

bool is_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

void close_descriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace sv
