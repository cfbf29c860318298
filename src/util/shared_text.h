#pragma once
// A text that copies share: one pointer wide, copied by raising a count. For
// fields that many records hold with the same value (a folder's name, a
// month group, a MIME type), so that each distinct text is stored once.
// Never changed in place: assigning makes or takes another text.

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace sv {

class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::string text);  // NOLINT(google-explicit-constructor): reads like a string
    SharedText(std::string_view text) : SharedText(std::string(text)) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(const SharedText& other) noexcept : rep_(other.rep_) { retain(); }
    SharedText(SharedText&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText copy(other);
        swap(copy);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~SharedText() { release(); }

    const std::string& str() const noexcept { return rep_ ? rep_->text : empty_text(); }
    operator const std::string&() const noexcept { return str(); }  // NOLINT(google-explicit-constructor)
    operator std::string_view() const noexcept { return str(); }    // NOLINT(google-explicit-constructor)

    bool empty() const noexcept { return str().empty(); }
    std::size_t size() const noexcept { return str().size(); }
    const char* data() const noexcept { return str().data(); }
    const char* c_str() const noexcept { return str().c_str(); }
    bool starts_with(std::string_view prefix) const noexcept { return str().starts_with(prefix); }
    // Whether both hold the very same stored text (not just equal bytes).
    bool same_storage(const SharedText& other) const noexcept { return rep_ == other.rep_; }

    void swap(SharedText& other) noexcept { std::swap(rep_, other.rep_); }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.rep_ == b.rep_ || a.str() == b.str();
    }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.str() == b; }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.str() == b; }
    friend std::string operator+(const SharedText& a, std::string_view b) {
        std::string out = a.str();
        out += b;
        return out;
    }
    friend std::string operator+(std::string_view a, const SharedText& b) {
        std::string out(a);
        out += b.str();
        return out;
    }

private:
    struct Rep {
        std::atomic<std::size_t> holders{1};
        std::string text;
    };
    static const std::string& empty_text() noexcept;
    void retain() const noexcept {
        if (rep_) rep_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    Rep* rep_ = nullptr;  // null: the empty text
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

// Hands out one SharedText per distinct value among the last few asked for,
// so that records made together share their repeated texts.
class TextPool {
public:
    SharedText get(std::string_view text);

private:
    static constexpr std::size_t kKept = 16;
    SharedText kept_[kKept];
    std::size_t next_ = 0;
};

}  // namespace sv
