#include "server/http_types.h"

#include <unistd.h>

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

std::uint64_t body_length(const HttpResponse& response) {
    if (response.shared_body.empty()) return response.body.size();
    std::uint64_t length = 0;
    for (const auto& part : response.shared_body) length += part->size();
    return length;
}

std::string body_text(const HttpResponse& response) {
    if (response.shared_body.empty()) return response.body;
    std::string text;
    text.reserve(body_length(response));
    for (const auto& part : response.shared_body) text += *part;
    return text;
}

}  // namespace sv
