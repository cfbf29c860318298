#pragma once
// The page a window shows while our server is still trying to get its port:
// a local document, loaded without an address, that no bridge call trusts.

namespace sv {

const char* starting_page();

}  // namespace sv
