// Files and sockets the program opens stay with it: a child process started
// the plain way, without closing anything for it, finds none of them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/close_on_exec.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/open_file.h"
#include "test_support/inherited_descriptors.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace sv {
namespace {

namespace fs = std::filesystem;

// How many descriptors of this process lead to `path`.
int descriptors_on(const fs::path& path) {
    int count = 0;
    // If the folder cannot be opened, the error code leaves the loop with no entries and the count
    // at 0.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::array<char, 4096> target{};
        // The call writes no terminator, so the text is built from the returned length.
        const ssize_t n = ::readlink(entry.path().c_str(), target.data(), target.size() - 1);
        if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == path.string()) ++count;
    }
    return count;
}

TEST(CloseOnExec, FilesAndFoldersTheProgramHasOpenStayWithIt) {
    test::TempDir dir;
    // The test program may itself have been started with extra descriptors, so the later list is
    // compared with this one and not with an empty one.
    const auto before = test::descriptors_a_child_inherits();

    test::write_text(dir / "movie.mp4", "0123456789");
    const auto file = open_for_reading(dir / "movie.mp4", 4);
    ASSERT_TRUE(file);
    const auto folder = OpenFolder::open(dir.path().string());
    ASSERT_TRUE(folder);

    // read_file is held open on a pipe with a name until the test ends the input.
    const fs::path pipe = dir / "settings.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::optional<std::string> read;
    std::thread reader([&] { read = read_file(pipe); });
    // Opening a named pipe blocks until the other end is opened too, so this call and read_file in
    // the thread let each other go on.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Two descriptors are the writer here and the one inside read_file. Checking sooner could miss
    // the second.
    EXPECT_TRUE(test::wait_until("read_file to have the pipe open", [&] { return descriptors_on(pipe) == 2; }));

    EXPECT_EQ(test::descriptors_a_child_inherits(), before);

    ASSERT_EQ(::write(writer, "{}", 2), 2);
    ::close(writer);
    // The read ends only once the writer is closed, so joining before that would hang.
    reader.join();
    EXPECT_EQ(read, "{}");
}

TEST(CloseOnExec, SocketsAreOpenedAndAcceptedCloseOnExec) {
    const NewDescriptor listener = open_socket_close_on_exec(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener.fd, 0);
    EXPECT_TRUE(is_close_on_exec(listener.fd));
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    // Without this the accept below would block, as no client has connected yet.
    ASSERT_EQ(::fcntl(listener.fd, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(accept_close_on_exec(listener.fd).error, EAGAIN);  // nobody is waiting

    sockaddr_in address{};
    socklen_t size = sizeof address;
    // The socket was never bound, so listen made the system pick a free port, which is read back
    // here.
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const NewDescriptor client = open_socket_close_on_exec(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client.fd, 0);
    // The address read back is the wildcard one; only its port is kept, and loopback is where the
    // client connects.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    NewDescriptor accepted;
    ASSERT_TRUE(test::wait_until("the connection to be accepted", [&] {
        accepted = accept_close_on_exec(listener.fd);
        return accepted.fd >= 0;
    }));
    // On Linux an accepted socket does not take this flag from its listener, so it needs a check
    // of its own.
    EXPECT_TRUE(is_close_on_exec(accepted.fd));

    for (int fd : {accepted.fd, client.fd, listener.fd}) close_descriptor(fd);
}

}  // namespace
}  // namespace sv
