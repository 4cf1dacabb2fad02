/*
 * Converts text between UTF-8 and UTF-16, and measures, tests and repairs UTF-8. The functions
 * that read UTF-8 share one loop shape: DecodeAt reads at a byte offset and the loop advances by
 * the length it reports, which is at least 1, so the walk ends on malformed input too. Sharing
 * that decoder keeps them in agreement on what counts as malformed; Length, for instance, gives
 * the size of what FromUtf8 would build. No state is kept between calls.
 */
#include "Utf16Text.h"

#include <cstdint>

namespace Utf16Text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of UTF-8 decoding: the code point and the bytes it took. A byte that
// does not start a well-formed sequence yields U+FFFD and takes one byte, so
// every bad byte is replaced on its own.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Needs at < text.size(), since the lead byte is read unchecked; the callers' loop conditions
// ensure it. E2 82 AC gives length 3 and value 2, then 0x82 after the second byte and 0x20AC after
// the third.
Decoded DecodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  // Well-formed sequences as Unicode's table of them gives; the bounds of the
  // second byte exclude overlongs, surrogates and code points above U+10FFFF.
  std::size_t length = 0;
  // ED A0 80 would decode to the surrogate U+D800, so ED lowers the upper bound to 9F and A0
  // fails. The walk then resumes at A0, and the three bytes yield three replacements.
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only start overlong forms. They end in the last
  // branch, as do stray continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  // Has to precede the read of the second byte, which could otherwise lie past the end of the
  // view.
  if (left < length) return {kReplacement, 1};
  const unsigned char second = byte(1);
  if (second < low || second > high) return {kReplacement, 1};
  value = (value << 6) | (second & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return {kReplacement, 1};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, length};
}

// Does not check cp: callers must pass no surrogate and nothing above U+10FFFF. U+00E9 becomes C3
// A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string FromUtf8(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a code unit uses up at least one byte, and a four-byte sequence gives
  // only two units.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = DecodeAt(utf8, at);
    at += d.length;
    if (d.codePoint < 0x10000) {
      out.push_back(static_cast<char16_t>(d.codePoint));
    } else {
      // U+1F600 leaves v = 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      const char32_t v = d.codePoint - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Only a first guess: one unit can need three bytes, and the string then grows.
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (static_cast<char32_t>(utf16[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      // Steps over the low half, which the next round would otherwise replace as unpaired.
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::size_t Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = DecodeAt(utf8, at);
    at += d.length;
    units += d.codePoint >= 0x10000 ? 2 : 1;
  }
  return units;
}

bool IsWhiteSpace(char16_t unit) {
  switch (unit) {
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680: case 0x2028:
    case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (unit >= 0x0009 && unit <= 0x000D) || (unit >= 0x2000 && unit <= 0x200A);
  }
}

bool IsBlank(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    // A malformed byte decodes to U+FFFD, which is not white space, so such text is not blank. The
    // range test below comes before the cast because narrowing would turn U+10020 into a space.
    const Decoded d = DecodeAt(utf8, at);
    at += d.length;
    // Every White_Space character lies in the BMP.
    if (d.codePoint >= 0x10000 || !IsWhiteSpace(static_cast<char16_t>(d.codePoint))) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // ASCII has to be passed here: DecodeAt reports length 1 for it as well, which the test below
    // takes for a replaced byte.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Decoded d = DecodeAt(text, at);
    // A real U+FFFD takes three bytes; a replaced byte takes one.
    if (d.length == 1) return false;
    at += d.length;
  }
  return true;
}

std::string MakeValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // Copy runs of ASCII without decoding them: bodies are mostly ASCII.
    std::size_t run = at;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    out.append(text.substr(at, run - at));
    at = run;
    if (at >= text.size()) break;
    const Decoded d = DecodeAt(text, at);
    // The byte here is 0x80 or above, so length 1 can only mean malformed. Well-formed sequences
    // are copied as they stand, and valid text comes back byte for byte.
    if (d.length == 1) {
      AppendUtf8(out, kReplacement);
    } else {
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

}  // namespace Utf16Text
