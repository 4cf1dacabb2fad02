#include "Url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestNames.h"

namespace {

struct NormalCase {
  const char* name;
  std::string text;
  std::optional<std::string> normal;
  bool http;
};

class UrlNormalizeTest : public testing::TestWithParam<NormalCase> {};

TEST_P(UrlNormalizeTest, NormalFormAndKind) {
  const NormalCase& c = GetParam();
  EXPECT_EQ(Url::NormalizeAbsolute(c.text), c.normal);
  EXPECT_EQ(Url::IsHttpUrl(c.text), c.http);
  // The normal form is a fixed point.
  if (c.normal) {
    EXPECT_EQ(Url::NormalizeAbsolute(*c.normal), c.normal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlNormalizeTest,
    testing::Values(
        NormalCase{"HttpsHostCaseKept", "HTTPS://Example.COM", "https://Example.COM/", true},
        NormalCase{"HttpPortKept", "http://127.0.0.1:8080", "http://127.0.0.1:8080/", true},
        NormalCase{"DefaultPortKept", "https://example.com:443/x", "https://example.com:443/x",
                   true},
        NormalCase{"PathKept", "http://host/api/", "http://host/api/", true},
        NormalCase{"EscapesKept", "http://host/a%2Fb%7e", "http://host/a%2Fb%7e", true},
        NormalCase{"QueryOnly", "http://host?x=1", "http://host/?x=1", true},
        NormalCase{"Ipv6", "http://[::1]:9/", "http://[::1]:9/", true},
        NormalCase{"SchemeOnlyHost", "localhost:8080", "localhost:8080", false},
        NormalCase{"OtherSchemeLowered", "FTP://x", "ftp://x/", false},
        NormalCase{"OtherSchemeQuery", "xyz://h?q#f", "xyz://h/?q#f", false},
        NormalCase{"Mailto", "mailto:a@b.example", "mailto:a@b.example", false},
        NormalCase{"FileEmptyHost", "file:///etc/x", "file:///etc/x", false},
        NormalCase{"HttpWithoutSlashes", "http:/host/x", std::nullopt, false},
        NormalCase{"HttpNoHost", "http://", std::nullopt, false},
        NormalCase{"HttpEmptyHostPort", "http://:80/", std::nullopt, false},
        NormalCase{"BadPort", "http://host:99999/", std::nullopt, false},
        NormalCase{"PortNotDigits", "http://host:8a/", std::nullopt, false},
        NormalCase{"NoScheme", "example.com", std::nullopt, false},
        NormalCase{"NoSchemePath", "example.com/x", std::nullopt, false},
        NormalCase{"Spaces", "not a url", std::nullopt, false},
        NormalCase{"LeadingSpaces", "  http://x/", std::nullopt, false},
        NormalCase{"TrailingSpace", "http://x/ ", std::nullopt, false},
        NormalCase{"Empty", "", std::nullopt, false},
        NormalCase{"DigitFirst", "1http://x/", std::nullopt, false},
        NormalCase{"ColonFirst", ":x", std::nullopt, false},
        NormalCase{"RawNonAscii", "http://h/\xC3\xA9", std::nullopt, false},
        NormalCase{"ControlChar", "http://h/a\tb", std::nullopt, false},
        NormalCase{"LineBreak", "http://h/a\r\nX: y", std::nullopt, false},
        NormalCase{"BadEscape", "http://h/%zz", std::nullopt, false},
        NormalCase{"TruncatedEscape", "http://h/a%4", std::nullopt, false},
        NormalCase{"Backslash", "http://h\\x/", std::nullopt, false},
        NormalCase{"SecondHash", "http://h/#a#b", std::nullopt, false}),
    testsupport::CaseName());

TEST(UrlTest, SchemeOf) {
  EXPECT_EQ(Url::SchemeOf("HTTPS://x/"), "https");
  EXPECT_EQ(Url::SchemeOf("localhost:8080"), "localhost");
  EXPECT_EQ(Url::SchemeOf("svn+SSH://h/"), "svn+ssh");
  EXPECT_EQ(Url::SchemeOf("http:/host/x"), "http");  // absolute, though no http URL
  EXPECT_EQ(Url::SchemeOf("/v1/requests"), "");
  EXPECT_EQ(Url::SchemeOf("example.com"), "");
  EXPECT_EQ(Url::SchemeOf("http://h/a b"), "");
}

struct ResolveCase {
  const char* name;
  std::string base;
  std::string path;
  std::optional<std::string> resolved;
};

class UrlResolveTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(UrlResolveTest, ReplacesPathQueryAndFragment) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(Url::ResolvePath(c.base, c.path), c.resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlResolveTest,
    testing::Values(
        ResolveCase{"Root", "https://api.example", "/version", "https://api.example/version"},
        ResolveCase{"BasePathReplaced", "http://h:1/api/x?q=1#f", "/v1/requests?limit=1",
                    "http://h:1/v1/requests?limit=1"},
        ResolveCase{"EscapesKeptExactly", "http://h/api/", "/v1/requests/a%20b%2F%C3%A9%7e/cancel",
                    "http://h/v1/requests/a%20b%2F%C3%A9%7e/cancel"},
        ResolveCase{"EncodedDotsKept", "http://h/", "/v1/requests/%2E%2E/cancel",
                    "http://h/v1/requests/%2E%2E/cancel"},
        ResolveCase{"UnnormalizedBase", "HTTP://Host:8080", "/v1", "http://Host:8080/v1"},
        ResolveCase{"UserInfoKept", "http://user:pw@h/", "/v1", "http://user:pw@h/v1"},
        ResolveCase{"Ipv6", "http://[::1]:9/x", "/v1", "http://[::1]:9/v1"},
        ResolveCase{"RelativePath", "http://h/api/", "v1/requests", std::nullopt},
        ResolveCase{"NetworkPath", "http://h/", "//other/p", std::nullopt},
        ResolveCase{"EmptyPath", "http://h/", "", std::nullopt},
        ResolveCase{"RawSpace", "http://h/", "/a b", std::nullopt},
        ResolveCase{"LineBreak", "http://h/", "/a\r\nHost: x", std::nullopt},
        ResolveCase{"OtherScheme", "ftp://h/", "/v1", std::nullopt},
        ResolveCase{"SchemeOnlyBase", "localhost:8080", "/v1", std::nullopt},
        ResolveCase{"NoBase", "", "/v1", std::nullopt}),
    testsupport::CaseName());

TEST(UrlTest, EncodePathSegment) {
  EXPECT_EQ(Url::EncodePathSegment("req_01-AZaz09.~"), "req_01-AZaz09.~");
  EXPECT_EQ(Url::EncodePathSegment("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(Url::EncodePathSegment("caf\xC3\xA9"), "caf%C3%A9");
  EXPECT_EQ(Url::EncodePathSegment("100%+?#&="), "100%25%2B%3F%23%26%3D");
  EXPECT_EQ(Url::EncodePathSegment(std::string("a\0b\xFF", 4)), "a%00b%FF");
  EXPECT_EQ(Url::EncodePathSegment(""), "");
  EXPECT_EQ(Url::EncodePathSegment("..."), "...");
  // Dot segments would move the path when it is resolved.
  EXPECT_EQ(Url::EncodePathSegment("."), "%2E");
  EXPECT_EQ(Url::EncodePathSegment(".."), "%2E%2E");
}

struct UserInfoCase {
  const char* name;
  std::string url;
  std::optional<std::string> stripped;
};

class UrlWithoutUserInfoTest : public testing::TestWithParam<UserInfoCase> {};

TEST_P(UrlWithoutUserInfoTest, DropsUserAndPasswordAndNothingElse) {
  const UserInfoCase& c = GetParam();
  EXPECT_EQ(Url::WithoutUserInfo(c.url), c.stripped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlWithoutUserInfoTest,
    testing::Values(
        UserInfoCase{"UserAndPassword", "http://u:p%40ss@Host:8080/v1/a%20b%2F%C3%A9%7e?limit=1",
                     "http://Host:8080/v1/a%20b%2F%C3%A9%7e?limit=1"},
        UserInfoCase{"UserOnly", "http://user@[::1]:9/v1", "http://[::1]:9/v1"},
        // Even an empty user name would make curl send Basic authorization.
        UserInfoCase{"EmptyUser", "http://@h/v1", "http://h/v1"},
        UserInfoCase{"EmptyUserAndPassword", "http://:@h/", "http://h/"},
        UserInfoCase{"LoginOptions", "https://u;o:p@h:443/x?a=b#f", "https://h:443/x?a=b#f"},
        UserInfoCase{"NoneEncodedDotsKept", "http://h/v1/requests/%2E%2E/cancel",
                     "http://h/v1/requests/%2E%2E/cancel"},
        UserInfoCase{"NoneAtInPath", "http://h/a@b", "http://h/a@b"},
        UserInfoCase{"NotAUrl", "not a url", std::nullopt}),
    testsupport::CaseName());

struct RedactCase {
  const char* name;
  std::string text;
  std::string shown;
};

class UrlRedactPasswordTest : public testing::TestWithParam<RedactCase> {};

TEST_P(UrlRedactPasswordTest, MasksThePasswordOnly) {
  const RedactCase& c = GetParam();
  EXPECT_EQ(Url::RedactPassword(c.text), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlRedactPasswordTest,
    testing::Values(
        RedactCase{"UserAndPassword", "http://u:pw@h/", "http://u:****@h/"},
        RedactCase{"Ipv6", "http://u:pw@[::1]:9/x", "http://u:****@[::1]:9/x"},
        RedactCase{"EmptyUser", "http://:pw@h/", "http://:****@h/"},
        RedactCase{"PercentEscapes", "https://u%40x:p%40s%3A@h:1/a%20b?q=%40",
                   "https://u%40x:****@h:1/a%20b?q=%40"},
        RedactCase{"OtherScheme", "ftp://u:pw@h/", "ftp://u:****@h/"},
        RedactCase{"UserOnly", "http://user@h/", "http://user@h/"},
        RedactCase{"EmptyPassword", "http://u:@h/", "http://u:@h/"},
        RedactCase{"NoUserInfo", "http://h:8080/x?y#z", "http://h:8080/x?y#z"},
        // Well-formed URLs whose "@" stands after the authority.
        RedactCase{"AtInPath", "http://h:8080/u:pw@x", "http://h:8080/u:pw@x"},
        RedactCase{"AtInQuery", "http://h/?to=a:b@c", "http://h/?to=a:b@c"},
        // Malformed: everything from the first ":" to the last "@" goes.
        RedactCase{"SeveralAt", "http://u:p@ss@h/", "http://u:****@h/"},
        RedactCase{"SlashInPassword", "http://u:pa/ss@h/x", "http://u:****@h/x"},
        RedactCase{"HashInPassword", "http://u:pa#ss@h/", "http://u:****@h/"},
        RedactCase{"BlankInPassword", "http://u:my pw@h/", "http://u:****@h/"},
        RedactCase{"UnclosedIpv6", "http://u:pw@[::1", "http://u:****@[::1"},
        RedactCase{"NoScheme", "u:pw@h:8080", "u:****@h:8080"},
        RedactCase{"NoSchemeUserOnly", "user@h:8080", "user@h:8080"},
        RedactCase{"SchemeWithoutSlashes", "http:u:pw@h", "http:****@h"},
        RedactCase{"TrailingBlank", "http://u:pw@h/ ", "http://u:****@h/ "},
        // libcurl's messages quote a proxy variable as it was set.
        RedactCase{"CurlMessage", "Unsupported proxy syntax in 'http://u:pw@[::1'",
                   "Unsupported proxy syntax in 'http://u:****@[::1'"},
        RedactCase{"CurlMessageNoScheme", "Unsupported proxy syntax in 'u:pw@[::1'",
                   "Unsupported proxy syntax in 'u:****@[::1'"},
        RedactCase{"CurlMessageWithoutUrl",
                   "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
                   "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"},
        RedactCase{"Empty", "", ""}),
    testsupport::CaseName());

}  // namespace
