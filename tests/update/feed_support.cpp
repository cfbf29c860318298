/*
 * Builds a release feed for tests: the openssl and minisign programs make certificates, keys and
 * signatures as files, and a TLS server hands out prepared replies on loopback. The server has a
 * thread of its own that takes one connection at a time, reads one request and writes one reply.
 * The test's thread shares with it a reply table under a mutex, plus an atomic counter and an
 * atomic stop flag. The port is known before the thread starts, so URLs can be built as soon as
 * the constructor returns.
 */
#include "update/feed_support.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/child_process.h"
#include "platform/files.h"

namespace sv::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

void run_tool(const char* program, const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.standard_output = ChildOutput::capture;
    options.standard_error = ChildOutput::capture;
    options.time_limit = std::chrono::seconds(30);
    const ChildResult result = run_child(program, arguments, options);
    // ASSERT_TRUE leaves this function alone, so a caller carries on after a failed tool. The
    // captured output goes into the failure message, since it is not shown otherwise.
    ASSERT_TRUE(result.succeeded()) << program << " failed: " << result.errors << result.output;
}

}  // namespace

void run_openssl(const std::vector<std::string>& arguments) { run_tool("/usr/bin/openssl", arguments); }

// The file paths are built from folder_, not from the parameter, which has been moved from by
// then; this relies on folder_ being declared first. The certificate is self-signed, and -nodes
// leaves the key without a passphrase so that nothing prompts.
TestAuthority::TestAuthority(fs::path folder, std::string name)
    : folder_(std::move(folder)), certificate_(folder_ / (name + ".pem")), key_(folder_ / (name + ".key")) {
    fs::create_directories(folder_);
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 key_.string(), "-out", certificate_.string(), "-days", "2", "-subj", "/CN=" + name});
}

// Works in two steps: openssl makes a new key and a signing request, then the authority's key
// signs that request. The alternative names enter through the extension file of the second step.
// File names come from the stem, so a stem used twice in one folder overwrites the earlier
// certificate.
ServerCertificate TestAuthority::issue(const std::string& file_stem, const std::string& subject_alt_names) const {
    ServerCertificate issued{folder_ / (file_stem + ".pem"), folder_ / (file_stem + ".key")};
    const fs::path request = folder_ / (file_stem + ".csr");
    const fs::path extensions = folder_ / (file_stem + ".ext");
    write_file_atomically(extensions,
                          "subjectAltName=" + subject_alt_names +
                              "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
                          0600);
    run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 issued.key.string(), "-out", request.string(), "-subj", "/CN=" + file_stem});
    run_openssl({"x509", "-req", "-in", request.string(), "-CA", certificate_.string(), "-CAkey", key_.string(),
                 "-set_serial", "2", "-days", "2", "-out", issued.certificate.string(), "-extfile",
                 extensions.string()});
    return issued;
}

struct FeedServer::Impl {
    // Declared first because the acceptor is built on it and must be destroyed before it.
    asio::io_context ioc;
    ssl::context context{ssl::context::tls_server};
    tcp::acceptor acceptor{ioc};
};

FeedServer::FeedServer(const ServerCertificate& certificate) : impl_(std::make_unique<Impl>()) {
    impl_->context.use_certificate_chain_file(certificate.certificate.string());
    impl_->context.use_private_key_file(certificate.key.string(), ssl::context::pem);
    // Port 0 lets the kernel pick a free port, which is read back after the bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // Started last, when the socket listens and port_ is set. The calls above throw on failure, so
    // a failed setup leaves no running thread behind.
    thread_ = std::thread([this] { run(); });
}

FeedServer::~FeedServer() {
    // Must be set before the wake-up connection; otherwise run() could accept that connection, see
    // no stop and go on serving.
    stopping_ = true;
    // Wakes the blocking accept with a connection of our own.
    boost::system::error_code ignored;
    asio::io_context ioc;
    tcp::socket wake(ioc);
    // If run() is busy with a client, this connection waits in the listen queue and is accepted
    // next, so the join still ends once that client is done.
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
    thread_.join();
}

// May be called while the server runs. A second reply for the same path replaces the first, which
// lets a test publish a release and then alter one part of it.
void FeedServer::serve(const std::string& path, FeedReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

// The path must bring its own leading slash. The host does not change where the server listens,
// only the name the client connects to and checks in the certificate.
std::string FeedServer::url(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

void FeedServer::run() {
    while (true) {
        boost::system::error_code ec;
        tcp::socket socket(impl_->ioc);
        impl_->acceptor.accept(socket, ec);
        // Looked at before the error, so that once stopping has begun the loop ends whatever
        // accept returned.
        if (stopping_) return;
        if (ec) continue;
        // A client that stops talking never holds the server for long.
        const timeval limit{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

        // The stream takes over the socket, so each continue below also closes the connection by
        // destroying it.
        ssl::stream<tcp::socket> stream(std::move(socket), impl_->context);
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) continue;  // the client refused our certificate
        boost::beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        http::read(stream, buffer, request, ec);
        if (ec) continue;
        // Counted once a request has been read, 404 answers included, and before the reply goes
        // out. A client that refuses the certificate is not counted.
        ++requests_;

        FeedReply reply{404, "Not found", "", "", true, true};
        {
            std::lock_guard lock(mutex_);
            // The reply is copied so that the lock is not held during the network write. The
            // target must match exactly, including any query.
            if (auto it = replies_.find(std::string(request.target())); it != replies_.end()) reply = it->second;
        }
        std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
        if (!reply.location.empty()) text += "Location: " + reply.location + "\r\n";
        // The length covers the body alone, so extra lies beyond it. Without the header, the
        // client takes everything up to the close as the body.
        if (reply.announce_length) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        text += "Connection: close\r\n\r\n";
        text += reply.body;
        text += reply.extra;
        asio::write(stream, asio::buffer(text), ec);
        if (reply.tls_goodbye) stream.shutdown(ec);
    }
}

ReleaseSigner::ReleaseSigner(fs::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {
    fs::create_directories(folder_);
    const fs::path pub = folder_ / (name_ + ".pub");
    // With -W the secret key has no password, so signing needs no input either.
    run_tool("/usr/bin/minisign",
             {"-G", "-W", "-p", pub.string(), "-s", (folder_ / (name_ + ".key")).string()});
    // The whole key file is encoded, comment line included, not just its key line.
    public_key_ = base64_text(read_file(pub).value_or(""));
}

std::string ReleaseSigner::sign(std::string_view data, bool legacy, const std::string& trusted_comment) const {
    // Shared by all signers, because two of them may use one folder; each call then gets its own
    // pair, such as release-1 and release-1.minisig.
    static std::atomic<int> counter{0};
    const fs::path file = folder_ / ("release-" + std::to_string(++counter));
    write_file_atomically(file, data, 0600);
    std::vector<std::string> arguments{"-S", "-s", (folder_ / (name_ + ".key")).string(), "-m", file.string(),
                                       "-x", file.string() + ".minisig", "-t", trusted_comment};
    if (legacy) arguments.push_back("-l");
    run_tool("/usr/bin/minisign", arguments);
    return base64_text(read_file(file.string() + ".minisig").value_or(""));
}

std::string base64_text(std::string_view bytes) {
    // The library's length counts the terminating zero: 3 bytes need 4 characters plus 1, and the
    // resize below brings 5 back to 4.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

std::string decode_base64_text(std::string_view text) {
    // Decoded bytes are never more than the characters they came from, so this size is enough;
    // "aGk=" has 4 characters and gives 2 bytes.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

// The kernel picks a free port, and the acceptor closes on return. Nothing reserves the port
// afterwards, so it should be used at once.
std::uint16_t unused_port() {
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace sv::test
