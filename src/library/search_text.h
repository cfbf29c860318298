#pragma once
// The lower-cased search fields of a media item, made when the item is built.

#include "library/media_item.h"

namespace sv {

// Fills `item.search_text` from the item's group, title, folder and name,
// each lower-cased on its own by the full Unicode mapping (as a whole
// field, so a final sigma stays final).
void set_search_text(MediaItem& item);

}  // namespace sv
