#include "TextDecoding.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <type_traits>

#include "Utf16Text.h"

namespace TextDecoding {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsOws(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsOws(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsOws(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string DecodeUtf8(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  return Utf16Text::MakeValidUtf8(bytes);
}

struct IconvCloser {
  void operator()(std::remove_pointer_t<iconv_t>* cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// The width of the charset's smallest code unit (2 for UTF-16, 4 for UTF-32,
// else 1), measured as what one more "A" costs when encoding into it. Skipping
// a whole unit on a decoding error keeps the rest of the text aligned.
std::size_t UnitWidth(const std::string& charset) {
  iconv_t opened = iconv_open(charset.c_str(), "UTF-8");
  if (opened == reinterpret_cast<iconv_t>(-1)) return 1;
  IconvHandle cd(opened);
  const auto encodedSize = [&](std::string_view text) -> std::size_t {
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    char buffer[32];
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    if (iconv(cd.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) return 0;
    return sizeof buffer - outLeft;
  };
  const std::size_t one = encodedSize("A");
  const std::size_t two = encodedSize("AA");
  return (two > one && two - one <= 4) ? two - one : 1;
}

// Whether the charset's decoder takes a leading byte-order mark off by
// itself, as iconv's "UTF-16" and "UTF-32" do while "UTF-16LE" and the like
// keep it as U+FEFF: the mark the bytes begin with decodes to nothing alone.
bool DecoderSkipsBom(std::string_view bytes, const std::string& charset) {
  static constexpr std::string_view kMarks[] = {
      {"\xFF\xFE\0\0", 4}, {"\0\0\xFE\xFF", 4}, "\xFF\xFE", "\xFE\xFF"};
  for (const std::string_view mark : kMarks) {
    if (!bytes.starts_with(mark)) continue;
    iconv_t opened = iconv_open("UTF-8", charset.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1)) return false;
    IconvHandle cd(opened);
    char* in = const_cast<char*>(mark.data());
    std::size_t inLeft = mark.size();
    char buffer[16];
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    if (iconv(cd.get(), &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
        inLeft == 0 && outLeft == sizeof buffer) {
      return true;
    }
  }
  return false;
}

// Converts with iconv, writing U+FFFD for each input byte it cannot decode
// and going on; none when iconv does not know the charset. With skipBom, one
// leading byte-order mark is no part of the text, whoever takes it off.
std::optional<std::string> Convert(std::string_view bytes, const std::string& charset,
                                   bool skipBom) {
  iconv_t opened = iconv_open("UTF-8", charset.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  IconvHandle cd(opened);

  std::string out;
  out.resize(bytes.size() * 2 + 16);
  std::size_t written = 0;
  // iconv's interface takes a non-const input pointer but never writes to it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  const auto grow = [&] { out.resize(out.size() * 2); };
  const auto append = [&](std::string_view text) {
    while (out.size() - written < text.size()) grow();
    out.replace(written, text.size(), text);
    written += text.size();
  };
  std::size_t unit = 0;  // measured on the first error only
  bool flushing = false;
  while (true) {
    char* outPtr = out.data() + written;
    std::size_t outLeft = out.size() - written;
    const std::size_t rc = flushing ? iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft)
                                    : iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
    written = static_cast<std::size_t>(outPtr - out.data());
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // emit any closing shift sequence
      continue;
    }
    if (errno == E2BIG) {
      grow();
    } else if (!flushing && (errno == EILSEQ || errno == EINVAL) && inLeft > 0) {
      // A bad code unit, or a sequence cut off at the end: one U+FFFD each.
      if (unit == 0) unit = UnitWidth(charset);
      const std::size_t skip = unit < inLeft ? unit : inLeft;
      append("\xEF\xBF\xBD");
      in += skip;
      inLeft -= skip;
    } else {
      break;
    }
  }
  out.resize(written);
  // A mark the decoder kept (UTF-16LE/BE, for instance) comes off here; after
  // one it took itself, a second mark is text.
  if (skipBom && out.starts_with(kUtf8Bom) && !DecoderSkipsBom(bytes, charset)) {
    out.erase(0, kUtf8Bom.size());
  }
  if (!Utf16Text::IsValidUtf8(out)) return Utf16Text::MakeValidUtf8(out);
  return out;
}

bool IsUtf8Name(std::string_view name) {
  return EqualsIgnoringCase(name, "utf-8") || EqualsIgnoringCase(name, "utf8");
}

}  // namespace

std::string CharsetOf(std::string_view contentType) {
  std::size_t at = contentType.find(';');
  while (at != std::string_view::npos && at < contentType.size()) {
    ++at;  // past the ";"
    const std::size_t equals = contentType.find('=', at);
    const std::size_t nextSemicolon = contentType.find(';', at);
    if (equals == std::string_view::npos) return {};
    if (nextSemicolon < equals) {  // a parameter without a value
      at = nextSemicolon;
      continue;
    }
    const std::string_view name = Trim(contentType.substr(at, equals - at));
    std::size_t i = equals + 1;
    while (i < contentType.size() && IsOws(contentType[i])) ++i;
    std::string value;
    if (i < contentType.size() && contentType[i] == '"') {
      // A quoted string: a backslash takes the next character as it is.
      for (++i; i < contentType.size() && contentType[i] != '"'; ++i) {
        if (contentType[i] == '\\' && i + 1 < contentType.size()) ++i;
        value.push_back(contentType[i]);
      }
      at = contentType.find(';', i);
    } else {
      const std::size_t end = contentType.find(';', i);
      value = std::string(Trim(contentType.substr(i, end == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : end - i)));
      at = end;
    }
    if (EqualsIgnoringCase(name, "charset")) return std::string(Trim(value));
  }
  return {};
}

std::string DecodeBody(std::string_view bytes, std::string_view contentType) {
  if (bytes.empty()) return {};
  const std::string charset = CharsetOf(contentType);
  if (!charset.empty()) {
    if (!IsUtf8Name(charset)) {
      if (auto converted = Convert(bytes, charset, true)) return std::move(*converted);
    }
    return DecodeUtf8(bytes);
  }
  // The mark is taken off here, so a second U+FEFF stays as text.
  const bool little = bytes.starts_with("\xFF\xFE");
  if (little || bytes.starts_with("\xFE\xFF")) {
    if (auto converted = Convert(bytes.substr(2), little ? "UTF-16LE" : "UTF-16BE", false)) {
      return std::move(*converted);
    }
  }
  return DecodeUtf8(bytes);
}

}  // namespace TextDecoding
