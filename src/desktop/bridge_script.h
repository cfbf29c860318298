#pragma once
// The script that gives pages in the window the bridge object.

namespace sv {

const char* bridge_script();

}  // namespace sv
