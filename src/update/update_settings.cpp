#include "update/update_settings.h"

// The build defines both from its cache variables SOLVARINE_UPDATE_FEED_URL
// and SOLVARINE_UPDATE_PUBLIC_KEY.
#ifndef SOLVARINE_UPDATE_FEED_URL
#error "SOLVARINE_UPDATE_FEED_URL must be defined by the build"
#endif
#ifndef SOLVARINE_UPDATE_PUBLIC_KEY
#error "SOLVARINE_UPDATE_PUBLIC_KEY must be defined by the build"
#endif

namespace sv {

UpdaterSettings default_updater_settings() {
    UpdaterSettings settings;
    settings.feed_url = SOLVARINE_UPDATE_FEED_URL;
    settings.public_key = SOLVARINE_UPDATE_PUBLIC_KEY;
    return settings;
}

}  // namespace sv
