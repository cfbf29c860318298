#pragma once
// The read-only views of the media index that the clients ask for. Each
// reads the index under its read lock and builds its JSON value there; an
// optional id filter (see access_filters.h) narrows the views that take one.

#include "library/album_views.h"
#include "library/files_page.h"
#include "library/home_rows.h"
#include "library/library_summaries.h"
#include "library/search_items.h"
