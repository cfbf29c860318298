#pragma once
// Background components write plain lines to standard output with a
// bracketed prefix such as "[media] ". Whole lines never interleave.

#include <string_view>

namespace sv {

void log_line(std::string_view line);

}  // namespace sv
