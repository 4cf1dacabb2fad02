// URL handling over libcurl's URL API, with RFC 3986 rules where curl is
// lenient or wrong for our use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Url {

// Parses an absolute URL (RFC 3986: a scheme, then ":"), of any scheme, and
// returns its normal written form: the scheme in lower case, and for a URL
// with an authority but no path a "/" added. "localhost:8080" is absolute
// (its scheme is "localhost"). None for text that is no absolute URL;
// nothing is trimmed.
std::optional<std::string> NormalizeAbsolute(std::string_view text);

// The scheme of an absolute URL, in lower case; empty when there is none.
std::string SchemeOf(std::string_view url);

// True for an absolute http or https URL with a host.
bool IsHttpUrl(std::string_view url);

// Resolves an absolute path (which may carry a query) against a base URL:
// scheme, host and port stay; path, query and fragment are replaced.
// None when the base is no http or https URL or the path does not begin
// with "/".
std::optional<std::string> ResolvePath(std::string_view base, std::string_view absolutePath);

// Percent-encodes one path segment over its UTF-8 bytes: RFC 3986 unreserved
// characters (A-Z a-z 0-9 - . _ ~) stay, every other byte becomes "%XX" with
// upper-case hex digits.
std::string EncodePathSegment(std::string_view segment);

// The URL without its user information (user, password, login options), by
// curl's own reading of it; every other part is left as written. The text
// unchanged when it has none; none when curl cannot read it.
std::optional<std::string> WithoutUserInfo(std::string_view url);

// Text fit to show that may hold a URL: a URL, a value meant as one, or a
// message quoting one. A password in it is shown as "****"; the user name
// and everything else stay. In a well-formed URL with an authority only the
// userinfo's password is masked. In any other text (no scheme, a broken
// host, a blank, several "@") the password's end is unclear, so everything
// from the first ":" that does not begin "://" up to the last "@" is
// masked. An empty password stays empty.
std::string RedactPassword(std::string_view text);

}  // namespace Url
