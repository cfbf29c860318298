/*
 * Keeps an entry's optional prepared and thumbnail paths in a separate block that exists while at
 * least one of them is set. The constructor goes through the setters, which create the block on
 * demand and drop it once both paths are empty. The getters return references, to the block or to
 * one shared empty value.
 */
#include "library/scan_records.h"

namespace sv {

namespace {

const std::optional<std::string> kNone;

}  // namespace

PrepEntry::PrepEntry(std::string source_path, SharedText mime_type, std::optional<std::string> prepared_path,
                     std::optional<std::string> thumbnail_path)
    : source(std::move(source_path)), mime(std::move(mime_type)) {
    set_prepared(std::move(prepared_path));
    set_thumbnail(std::move(thumbnail_path));
}

PrepEntry::PrepEntry(const PrepEntry& other)
    : source(other.source),
      mime(other.mime),
      outputs_(other.outputs_ ? std::make_unique<PrepOutputs>(*other.outputs_) : nullptr) {}

PrepEntry& PrepEntry::operator=(const PrepEntry& other) {
    // The copy is complete before this entry is touched, so a throwing allocation leaves it as it
    // was.
    if (this != &other) *this = PrepEntry(other);
    return *this;
}

const std::optional<std::string>& PrepEntry::prepared() const { return outputs_ ? outputs_->prepared : kNone; }

const std::optional<std::string>& PrepEntry::thumbnail() const { return outputs_ ? outputs_->thumbnail : kNone; }

void PrepEntry::set_prepared(std::optional<std::string> path) {
    // Clearing a path that was not set must not allocate a block.
    if (!path && !outputs_) return;
    outputs().prepared = std::move(path);
    drop_outputs_if_empty();
}

void PrepEntry::set_thumbnail(std::optional<std::string> path) {
    if (!path && !outputs_) return;
    outputs().thumbnail = std::move(path);
    drop_outputs_if_empty();
}

PrepOutputs& PrepEntry::outputs() {
    if (!outputs_) outputs_ = std::make_unique<PrepOutputs>();
    return *outputs_;
}

void PrepEntry::drop_outputs_if_empty() {
    if (outputs_ && !outputs_->prepared && !outputs_->thumbnail) outputs_.reset();
}

}  // namespace sv
