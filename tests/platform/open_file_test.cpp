// Opening files for reading and sending them to a socket by the kernel.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/open_file.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

// A connected pair of local stream sockets: the tests send into `ours` and read from `theirs`.
// Both stay -1 when socketpair() fails, which the tests check before use and which tells the
// destructor that there is nothing to close.
struct SocketPair {
    int ours = -1, theirs = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~SocketPair() {
        if (ours >= 0) ::close(ours);
        if (theirs >= 0) ::close(theirs);
    }
    // Loops because one read of a stream may return fewer bytes than asked. It blocks until
    // `count` bytes have come, so callers ask only for what was already sent; an end or error
    // gives a shorter string.
    std::string receive(std::size_t count) const {
        std::string got(count, '\0');
        std::size_t have = 0;
        while (have < count) {
            const ssize_t n = ::read(theirs, got.data() + have, count - have);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        got.resize(have);
        return got;
    }
};

TEST(OpenFile, OpensAtAnOffsetAndSendsFromThere) {
    test::TempDir dir;
    test::write_text(dir / "f", "0123456789");
    EXPECT_FALSE(open_for_reading(dir / "missing"));

    auto file = open_for_reading(dir / "f", 4);
    ASSERT_TRUE(file);
    EXPECT_EQ(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // never reaches a child process
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    // Asking for 100 bytes sends only the 6 between offset 4 and the end of the 10-byte file, and
    // `bytes` reports that smaller number.
    const FileSend first = send_file_part(pair.ours, *file, 100);
    EXPECT_EQ(first.status, SendStatus::sent);
    EXPECT_EQ(first.bytes, 6u);
    EXPECT_EQ(pair.receive(6), "456789");
    // Nothing left: a file that ends before its expected length is a failure.
    EXPECT_EQ(send_file_part(pair.ours, *file, 100).status, SendStatus::failed);

    OpenFile moved = std::move(*file);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(*file);
}

TEST(OpenFile, AFullSocketAsksToWaitAndThenTakesTheRest) {
    test::TempDir dir;
    // 4 MiB is meant to exceed what the socket buffers, so that sending has to stop partway.
    const std::string content(4 << 20, 'z');
    test::write_text(dir / "big", content);
    auto file = open_for_reading(dir / "big");
    ASSERT_TRUE(file);
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    // This thread is also the reader, so a blocking send into a full socket would never return.
    ASSERT_EQ(::fcntl(pair.ours, F_SETFL, O_NONBLOCK), 0);

    std::size_t sent = 0;
    FileSend part;
    while ((part = send_file_part(pair.ours, *file, content.size() - sent)).status == SendStatus::sent) {
        sent += part.bytes;
    }
    ASSERT_EQ(part.status, SendStatus::would_block);
    ASSERT_LT(sent, content.size());
    EXPECT_EQ(pair.receive(sent), content.substr(0, sent));
    // Once the reader has caught up, the file goes on from where it stopped.
    part = send_file_part(pair.ours, *file, content.size() - sent);
    ASSERT_EQ(part.status, SendStatus::sent);
    EXPECT_EQ(pair.receive(part.bytes), content.substr(sent, part.bytes));
}

}  // namespace
}  // namespace sv
