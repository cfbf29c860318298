#pragma once
// The QR code that leads a phone to the remote page.

#include <optional>
#include <string>
#include <string_view>

namespace sv {

// An SVG picture of `text` as a QR code (model 2, level M, smallest version,
// optimal mix of numeric, alphanumeric and byte segments), with a quiet zone
// of 4 modules and modules sized so the picture is at least 240 px wide.
// Nothing when the text is too long for any version.
std::optional<std::string> remote_qr_svg(std::string_view text);

// The QR version remote_qr_svg uses for `text`, or 0 when none holds it.
int remote_qr_version(std::string_view text);

}  // namespace sv
