#pragma once
// The JSON form of a media item: its 19 members, written key-sorted like
// every object the local API assembles.

#include "library/media_item.h"
#include "util/json_text.h"

namespace sv {

// "taken", "rotation" and "size" as integers, "prepared" as a boolean and
// "state" as "ready", "preparing" or "unverified".
Json media_item_json(const MediaItem& item);

}  // namespace sv
