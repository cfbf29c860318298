#pragma once
// Within the platform folder: the record of a file from the system's own.

#include <sys/stat.h>

#include "platform/files.h"

namespace sv {

FileInfo file_info_from(const struct stat& st);

}  // namespace sv
