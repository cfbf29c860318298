/*
 * Owns read-only descriptors and feeds them to sockets with sendfile. open_for_reading sets the
 * starting position once, and each send then moves it on, so a caller repeats send_file_part
 * without tracking an offset.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/path_text.h"

namespace sv {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<OpenFile> open_for_reading(const std::filesystem::path& path, std::uint64_t offset) {
    if (names_no_file(path)) return std::nullopt;
    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    // off_t is signed, so a larger value would turn negative in the cast below.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    const auto wanted = static_cast<off_t>(offset);
    if (::lseek(file.fd(), wanted, SEEK_SET) != wanted) return std::nullopt;
    return file;
}

FileSend send_file_part(int socket, const OpenFile& file, std::size_t count) {
    for (;;) {
        // The null offset makes sendfile use and advance the file's own position. A result of 0,
        // at the end of the file or for a count of 0, falls through to failed.
        const ssize_t n = ::sendfile(socket, file.fd(), nullptr, count);
        if (n > 0) return {SendStatus::sent, static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {SendStatus::would_block, 0};
        return {SendStatus::failed, 0};
    }
}

void set_tcp_cork(int socket, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void ignore_broken_pipe_on_this_thread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask belongs to the calling thread, and threads it starts later inherit it.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace sv
