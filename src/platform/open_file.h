#pragma once
// Files opened for reading, and sending them to a socket by the kernel
// (sendfile), so that streaming copies no bytes through the program.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace sv {

// An open file, read-only, closed when the last owner lets go of it.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    ~OpenFile();

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The file opened for reading (never inherited by child processes) and
// positioned at `offset`; nothing when it cannot be opened or positioned
// (a path holding a NUL names no file).
std::optional<OpenFile> open_for_reading(const std::filesystem::path& path, std::uint64_t offset = 0);

enum class SendStatus {
    sent,         // `bytes` went out (more than 0)
    would_block,  // the socket's send buffer is full: wait until it is writable
    failed,       // the file ended early or the peer has gone
};

struct FileSend {
    SendStatus status = SendStatus::failed;
    std::size_t bytes = 0;
};

// Sends up to `count` bytes of `file`, from its position onwards, to the
// non-blocking stream socket `socket` (a native handle), advancing the
// file's position by what went out.
FileSend send_file_part(int socket, const OpenFile& file, std::size_t count);

// Holds back partial frames on the TCP socket while on, so that a header and
// the file that follows leave in full packets; switching off sends what is held.
void set_tcp_cork(int socket, bool on);

// Makes a write to a peer that has gone fail with an error on the calling
// thread instead of raising SIGPIPE, which would end the process.
void ignore_broken_pipe_on_this_thread();

}  // namespace sv
