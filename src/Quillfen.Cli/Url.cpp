#include "Url.h"

#include <curl/curl.h>

#include <memory>

namespace Url {
namespace {

// RFC 3986 character classes, over single ASCII bytes.
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLower(c);
  return out;
}

// True when every byte is allowed by the predicate or starts a well-formed
// "%" HEXDIG HEXDIG escape.
template <typename Allowed>
bool AllOf(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

bool IsPathChar(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/';
}
bool IsQueryChar(char c) { return IsPathChar(c) || c == '?'; }
bool IsUserInfoChar(char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; }
bool IsRegNameChar(char c) { return IsUnreserved(c) || IsSubDelim(c); }
// Loose on purpose: curl checks IPv6 literals itself for the schemes we speak.
bool IsIpLiteralChar(char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; }

struct Parsed {
  std::string_view scheme;
  bool hasAuthority = false;
  std::string_view authority;
  std::string_view host;
  std::size_t pathStart = 0;  // offset in the text where the path begins
  std::string_view path;
};

bool ValidAuthority(std::string_view authority, std::string_view& host) {
  std::string_view hostPort = authority;
  const std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (!AllOf(authority.substr(0, at), IsUserInfoChar)) return false;
    hostPort = authority.substr(at + 1);
  }
  std::string_view port;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    host = hostPort.substr(0, close + 1);
    if (!AllOf(host.substr(1, host.size() - 2), IsIpLiteralChar)) return false;
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
    if (!AllOf(host, IsRegNameChar)) return false;
  }
  for (const char c : port) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Checks the whole text against RFC 3986's URI grammar (scheme ":" hier-part
// ["?" query] ["#" fragment]). No raw space, control or non-ASCII byte passes.
std::optional<Parsed> ParseAbsolute(std::string_view text) {
  if (text.empty() || !IsAlpha(text.front())) return std::nullopt;
  std::size_t i = 1;
  while (i < text.size() &&
         (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' || text[i] == '-' ||
          text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return std::nullopt;

  Parsed parsed;
  parsed.scheme = text.substr(0, i);
  std::size_t start = i + 1;
  std::string_view rest = text.substr(start);

  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    if (!AllOf(rest.substr(hash + 1), IsQueryChar)) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    if (!AllOf(rest.substr(question + 1), IsQueryChar)) return std::nullopt;
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    parsed.hasAuthority = true;
    const std::size_t slash = rest.find('/', 2);
    const std::string_view authority = rest.substr(2, slash == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : slash - 2);
    if (!ValidAuthority(authority, parsed.host)) return std::nullopt;
    parsed.authority = authority;
    start += 2 + authority.size();
    rest = rest.substr(2 + authority.size());
  }
  if (!AllOf(rest, IsPathChar)) return std::nullopt;
  parsed.pathStart = start;
  parsed.path = rest;
  return parsed;
}

bool IsHttpScheme(std::string_view lowered) { return lowered == "http" || lowered == "https"; }

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// curl's written form of the URL a handle holds.
std::optional<std::string> Written(CURLU* handle) {
  char* raw = nullptr;
  if (curl_url_get(handle, CURLUPART_URL, &raw, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlFreeDeleter> written(raw);
  return std::string(written.get());
}

// curl's written form of an http(s) URL that passed the grammar check.
std::optional<std::string> CurlNormalForm(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return Written(handle.get());
}

// text with [from, to) replaced by the mask; unchanged when that is empty.
std::string Masked(std::string_view text, std::size_t from, std::size_t to) {
  std::string out(text);
  if (from < to) out.replace(from, to - from, "****");
  return out;
}

}  // namespace

std::optional<std::string> NormalizeAbsolute(std::string_view text) {
  const auto parsed = ParseAbsolute(text);
  if (!parsed) return std::nullopt;
  const std::string scheme = Lowered(parsed->scheme);
  if (IsHttpScheme(scheme)) {
    if (!parsed->hasAuthority || parsed->host.empty()) return std::nullopt;
    return CurlNormalForm(text);
  }
  std::string out = scheme;
  out.append(text.substr(parsed->scheme.size(), parsed->pathStart - parsed->scheme.size()));
  if (parsed->hasAuthority && parsed->path.empty()) out.push_back('/');
  out.append(text.substr(parsed->pathStart));
  return out;
}

std::string SchemeOf(std::string_view url) {
  const auto parsed = ParseAbsolute(url);
  if (!parsed) return {};
  return Lowered(parsed->scheme);
}

bool IsHttpUrl(std::string_view url) {
  const auto normal = NormalizeAbsolute(url);
  return normal && IsHttpScheme(SchemeOf(*normal));
}

std::optional<std::string> ResolvePath(std::string_view base, std::string_view absolutePath) {
  // "//host" would be a network-path reference: it must not change the host.
  if (absolutePath.empty() || absolutePath.front() != '/' ||
      absolutePath.substr(0, 2) == "//") {
    return std::nullopt;
  }
  // Check the reference by the same grammar, under a stand-in scheme and an
  // empty authority.
  const auto reference = ParseAbsolute("x://" + std::string(absolutePath));
  if (!reference || !reference->host.empty()) return std::nullopt;

  const auto normal = NormalizeAbsolute(base);
  if (!normal || !IsHttpScheme(SchemeOf(*normal))) return std::nullopt;
  // curl's form always has a path, so the authority ends at the first "/"
  // after "://". The path is appended as given: escapes stay byte for byte.
  const std::size_t authorityStart = normal->find("://") + 3;
  const std::size_t pathStart = normal->find('/', authorityStart);
  std::string out = normal->substr(0, pathStart);
  out.append(absolutePath);
  return out;
}

std::string EncodePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A segment of only "." or ".." would be removed or climb one level when
  // the path is resolved, so its dots are escaped: an id never moves the path.
  const bool dotSegment = segment == "." || segment == "..";
  std::string out;
  out.reserve(segment.size() * 3);
  for (const char c : segment) {
    if (IsUnreserved(c) && !dotSegment) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> WithoutUserInfo(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string copy(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  bool present = false;
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), part, &raw, 0) == CURLUE_OK) present = true;
    curl_free(raw);
  }
  // Without user information nothing is rewritten, so nothing else can move.
  if (!present) return copy;
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (curl_url_set(handle.get(), part, nullptr, 0) != CURLUE_OK) return std::nullopt;
  }
  return Written(handle.get());
}

std::string RedactPassword(std::string_view text) {
  if (const auto parsed = ParseAbsolute(text); parsed && parsed->hasAuthority) {
    // Well formed: no "@" inside the userinfo, so the first one ends it.
    const std::string_view authority = parsed->authority;
    const std::size_t at = authority.find('@');
    if (at == std::string_view::npos) return std::string(text);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(text);
    const std::size_t offset = static_cast<std::size_t>(authority.data() - text.data());
    return Masked(text, offset + colon + 1, offset + at);
  }
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::size_t colon = text.find(':');
  while (colon != std::string_view::npos && text.substr(colon, 3) == "://") {
    colon = text.find(':', colon + 1);
  }
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return Masked(text, colon + 1, at);
}

}  // namespace Url
