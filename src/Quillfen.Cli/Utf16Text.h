// Text measured the way the service's users count it: in UTF-16 code units.
// Our strings are UTF-8; these helpers convert losslessly where they can and
// replace what is not well-formed, so output always stays valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace Utf16Text {

// Decodes UTF-8. Every byte that is not part of a well-formed sequence becomes
// one U+FFFD, so it counts as one code unit.
std::u16string FromUtf8(std::string_view utf8);

// Encodes UTF-16 as UTF-8. An unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view utf16);

// The number of UTF-16 code units of a UTF-8 text (invalid bytes count one each).
std::size_t Length(std::string_view utf8);

// The two halves of a pair that stands for a character beyond U+FFFF.
constexpr bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// True for the Unicode White_Space set: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsWhiteSpace(char16_t unit);

// True when the text is empty or made only of White_Space characters.
bool IsBlank(std::string_view utf8);

// Well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The text with each byte outside a well-formed sequence replaced by U+FFFD.
std::string MakeValidUtf8(std::string_view text);

}  // namespace Utf16Text
