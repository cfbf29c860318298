#pragma once
// The two web pages built into the program: the dashboard and the phone
// remote.

#include <string_view>

namespace sv {

// The dashboard page as built in (HTML, UTF-8). Lives as long as the program.
std::string_view dashboard_page();

// The phone remote page as built in (HTML with CR LF line ends).
std::string_view remote_page();

}  // namespace sv
