// Turns the bytes of an HTTP body into UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace TextDecoding {

// Decodes by the charset that the Content-Type names (its byte-order mark
// skipped); without one, by a byte-order mark (UTF-8, UTF-16 LE or BE), else
// as UTF-8. An unknown charset is read as UTF-8. Bytes that cannot be decoded
// become U+FFFD, so the result is always valid UTF-8 and nothing else is lost.
std::string DecodeBody(std::string_view bytes, std::string_view contentType);

// The charset parameter of a Content-Type value, unquoted; empty when none.
std::string CharsetOf(std::string_view contentType);

}  // namespace TextDecoding
