#pragma once
// Text tools for the replies of Roku sets and the queries sent to them. The
// replies are never parsed as XML: plain substring searches are enough for
// the few elements we read, and they never fail on a malformed document.

#include <optional>
#include <string>
#include <string_view>

namespace sv {

// The text of the first element written exactly as "<tag>...</tag>" (an
// opening tag that carries attributes is not matched), with Unicode white
// space trimmed at both ends. Nothing when either tag is missing.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag);

// Encodes every UTF-8 byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as
// "%" and two upper-case hexadecimal digits, for use as a query value.
std::string percent_encode(std::string_view text);

}  // namespace sv
