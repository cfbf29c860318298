/*
 * Counts the holders of a shared text and keeps the pool's recent ones.
 */
#include "util/shared_text.h"

#include <ostream>

namespace sv {

SharedText::SharedText(std::string text) {
    if (!text.empty()) rep_ = new Rep{{1}, std::move(text)};
}

const std::string& SharedText::empty_text() noexcept {
    static const std::string empty;
    return empty;
}

void SharedText::release() noexcept {
    // Whoever lowers the count from 1 deletes the text; acquire-release ordering puts the other
    // holders' use before that.
    if (rep_ && rep_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
    rep_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

SharedText TextPool::get(std::string_view text) {
    for (const SharedText& kept : kept_) {
        if (kept == text) return kept;
    }
    SharedText made(text);
    // Replaces the oldest slot; texts already handed out live on through their count.
    kept_[next_] = made;
    next_ = (next_ + 1) % kKept;
    return made;
}

}  // namespace sv
