#pragma once
// The JSON form of media items.

#include <string>

#include "library/media_item.h"
#include "util/json_text.h"

namespace sv {

// "ready", "preparing" or "unverified".
std::string readiness_text(Readiness state);

// The item's 19 members as one JSON object (keys come out sorted).
Json media_item_json(const MediaItem& item);

// Appends the same object as JSON text, written directly.
void append_media_item_json(std::string& out, const MediaItem& item);

// Lets nlohmann build Json from items and lists of items.
void to_json(Json& out, const MediaItem& item);

}  // namespace sv
