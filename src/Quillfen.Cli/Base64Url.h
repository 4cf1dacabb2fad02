#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Base64Url {

// Decodes base64url (RFC 4648 section 5). "=" padding may be present or
// absent; space, tab, CR and LF are skipped. None on a format error: a
// character outside the alphabet ("+" and "/" included), an "=" followed by
// anything but padding or white space, or a last group of one character.
std::optional<std::string> Decode(std::string_view text);

}  // namespace Base64Url
