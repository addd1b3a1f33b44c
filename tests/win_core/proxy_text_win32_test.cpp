// How the Windows proxy look-up reads its texts: an address as the transfer reads it and what a
// configuration script is shown of it, a WinHTTP or Internet options proxy list, a configuration
// script's answer, and a bypass list. No settings, no network.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/http_url_win32.hpp"
#include "app/platform/system_proxy_win32.hpp"
#include "proxy_test_cases.hpp"

namespace vyre {
namespace {

using namespace std::string_view_literals;
using win32::is_bypassed;
using win32::proxy_from_list;
// The look-up reads each address as the transfer will, so no address the transfer takes goes
// unread (and so direct) and the bypass list meets the host the connection really goes to.
TEST(HttpUrl, ReadsAddressesAsTheTransferDoes) {
  const std::string malformed(win32::MALFORMED_URL_TEXT);
  struct Case {
    const char* url;
    const char* scheme_or_error;
    const char* host = nullptr;  // none: refused
  };
  const Case cases[] = {
      {"http://h:8080/a/b?x=1#frag", "http", "h"},
      {"HTTPS://user@h", "https", "h"},
      {"http://h?q", "http", "h"},
      {"http://h:/x", "http", "h"},
      {"http://[::1]:81/", "http", "::1"},
      // Forms a hand-made reader took otherwise than the transfer does.
      {"http://h:000080/", "http", "h"},
      {"http://%68%6Fst/", "http", "host"},
      {"http://[fe80::1%25eth0]/", "http", "fe80::1"},
      {"http://0x7f.1/", "http", "127.0.0.1"},
      {"http:///x", "http", "x"},
      {"h/x", "http", "h"},
      // A number that is an IPv4 address only once percent-decoded: the resolver reads it as one.
      {"http://%32130706433/", "http", "127.0.0.1"},
      {"http://%30x7f.1/", "http", "127.0.0.1"},
      {"http://%30/", "http", "0.0.0.0"},
      {"http://face.bad/", "http", "face.bad"},
      {"https://host:18444:1/ok", malformed.c_str()},
      {"http://h/a b", malformed.c_str()},
      {"http://h/a\tb", malformed.c_str()},
      {"http://h:99999/", malformed.c_str()},
      {"http://h:abc/", malformed.c_str()},
      {"http://h:+80/", malformed.c_str()},
      {"http://h%20x/", malformed.c_str()},
      {"http://[::1/", malformed.c_str()},
      // The transfer refuses a NUL in the credentials, and takes any other control character.
      {"http://u%00@h/", malformed.c_str()},
      {"https://u:p%00w@h/", malformed.c_str()},
      {"http://u%0A:p%7F@h/", "http", "h"},
      {"ftp://h/", "Protocol \"ftp\" not supported or disabled in libcurl"},
  };
  for (const Case& c : cases) {
    const auto url = win32::parse_http_url(c.url);
    if (!c.host) {
      ASSERT_FALSE(url) << c.url;
      EXPECT_EQ(url.error(), c.scheme_or_error) << c.url;
    } else {
      ASSERT_TRUE(url) << c.url << ": " << url.error();
      EXPECT_EQ(url->scheme, c.scheme_or_error) << c.url;
      EXPECT_EQ(url->host, c.host) << c.url;
    }
  }
  EXPECT_FALSE(win32::parse_http_url(std::string_view("http://h\0.evil/", 15)));
}

// A configuration script may send out what it is shown: never the credentials or the fragment,
// and of an https address nothing past its origin. A default port is left out, as browsers do.
TEST(HttpUrl, ShowsAScriptNoCredentialsNorFragmentAndOfHttpsOnlyItsOrigin) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://alice:s3cret@audit.example.test:8080/a/p4th?tok=q9#fr4g",
       "http://audit.example.test:8080/a/p4th?tok=q9"},
      {"https://alice:s3cret@audit.example.test:8443/a/p4th?tok=q9#fr4g", "https://audit.example.test:8443/"},
      {"HTTPS://alice@audit.example.test:443/a?q#f", "https://audit.example.test/"},
      {"https://audit.example.test:000443", "https://audit.example.test/"},
      {"https://:s3cret@audit.example.test?tok=q9", "https://audit.example.test/"},
      {"https://audit.example.test#fr4g", "https://audit.example.test/"},
      {"http://%61lice:s3%40cret@audit.example.test:80/p#", "http://audit.example.test/p"},
      {"http://audit.example.test:8080", "http://audit.example.test:8080/"},
      {"http://audit.example.test?tok=q9#fr4g", "http://audit.example.test/?tok=q9"},
      {"audit.example.test/a/p4th?tok=q9#fr4g", "http://audit.example.test/a/p4th?tok=q9"},
      {"http://u:p@[::1]:81/p?q#f", "http://[::1]:81/p?q"},
      {"https://u:p@[::1]/p?q#f", "https://[::1]/"},
      {"https://u:p@%32130706433:8443/p", "https://127.0.0.1:8443/"},
  };
  for (const Case& c : cases) {
    const auto url = win32::parse_http_url(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    EXPECT_EQ(url->shown_to_script, c.shown) << c.url;
  }
}

TEST(ProxyFromList, PicksTheFirstEntryServingTheScheme) {
  struct Case {
    std::wstring_view list;
    std::string_view scheme;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {L"proxy.example:3128", "http", "http://proxy.example:3128"},
      {L"proxy.example:3128", "https", "http://proxy.example:3128"},  // no "scheme=": serves both
      {L"http=plain.example:80;https=secure.example:8443", "http", "http://plain.example:80"},
      {L"http=plain.example:80;https=secure.example:8443", "https", "http://secure.example:8443"},
      {L"HTTPS=secure.example:8443", "https", "http://secure.example:8443"},
      {L"http=plain.example:80", "https", std::nullopt},
      // A socks= entry serves every scheme no entry of its own serves, as a SOCKS 4 proxy.
      {L"socks=socks.example:1080", "http", "socks4://socks.example:1080"},
      {L"ftp=files.example:21 socks=socks.example:1080", "https", "socks4://socks.example:1080"},
      {L"socks=s.example;https=secure.example:8443", "https", "http://secure.example:8443"},
      {L"socks=s.example", "http", "socks4://s.example:1080"},
      {L"socks=socks5://s.example:9", "http", "socks5://s.example:9"},
      {L"ftp=files.example:21", "http", std::nullopt},
      {L"socks=socks.example:1080;  http=plain.example:8080", "http", "http://plain.example:8080"},
      {L" \tfirst.example:1 second.example:2 ", "http", "http://first.example:1"},
      {L"proxy.example", "http", "http://proxy.example:80"},  // WinHTTP's port, not libcurl's 1080
      {L"http=http://plain.example:8080/", "http", "http://plain.example:8080"},
      {L"https://tls-proxy.example", "https", "https://tls-proxy.example:443"},
      // A proxy of the kind its scheme names, SOCKS ones with libcurl's port.
      {L"socks://socks.example:1080;fallback.example:3128", "http", "socks://socks.example:1080"},
      {L"socks5://s.example:1081", "https", "socks5://s.example:1081"},
      {L"socks4://s.example", "http", "socks4://s.example:1080"},
      {L"SOCKS5H://s.example:1", "http", "socks5h://s.example:1"},
      {L"socks4a://s.example:2", "http", "socks4a://s.example:2"},
      {L"http=socks5://s.example:1081", "http", "socks5://s.example:1081"},
      {L"http=socks5://s.example:1081", "https", std::nullopt},
      {L"ftp://files.example:21;good.example:3128", "http", "ftp://files.example:21"},
      {L"[::1]:8080", "http", "http://[::1]:8080"},
      // An entry that cannot be read is not passed over for a later one: libcurl refuses it.
      {L"bad.example:port;good.example:3128", "http", "bad.example:port"},
      {L"http=;:3128", "http", ":3128"},
      // One of another kind keeps its kind, credentials and all.
      {L"socks=u:p@s.example:1;http=h.example:2", "https", "socks4://u:p@s.example:1"},
      {L"socks=s.example:port", "http", "socks4://s.example:port"},
      {L"http=;https=secure.example:8443", "http", std::nullopt},  // "http=" names nothing
      {L"", "http", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proxy_from_list(c.list, c.scheme), c.proxy)
        << std::string(c.list.begin(), c.list.end()) << " for " << c.scheme;
  }
  for (const std::string_view value : test::MALFORMED_PROXY_VALUES) {
    const std::wstring wide(value.begin(), value.end());
    EXPECT_EQ(proxy_from_list(wide, "http"), std::string(value)) << value;
    EXPECT_EQ(proxy_from_list(L"https=" + wide + L";fallback.example:1", "https"), std::string(value)) << value;
  }
}

// A script's answer: its entries in order as far as the first this program can use, never
// direct unless the answer says DIRECT.
TEST(ProxyFromScriptAnswer, TakesTheFirstEntryOfAKindThisProgramUses) {
  const std::string none(win32::PROXY_SCRIPT_NO_PROXY_TEXT);
  struct Case {
    std::string_view answer;
    std::expected<std::optional<std::string>, std::string> proxy;
  };
  const Case cases[] = {
      {"DIRECT", std::nullopt},
      {"PROXY a.example:8080", "http://a.example:8080"},
      {"proxy a.example", "http://a.example:80"},
      {"HTTP a.example:81", "http://a.example:81"},
      {"HTTPS a.example", "https://a.example:443"},
      {"SOCKS s.example:1080", "socks4://s.example:1080"},
      {"SOCKS4 s.example:1", "socks4://s.example:1"},
      {"SOCKS5 s.example:1", "socks5://s.example:1"},
      {"SOCKS s.example:1; PROXY p.example:2", "socks4://s.example:1"},
      {"QUIC q.example:1; PROXY p.example:2", "http://p.example:2"},
      {"  \tPROXY   p.example:2  ;DIRECT", "http://p.example:2"},
      {"FOO x.example:1; DIRECT", std::nullopt},
      {"PROXY bad.example:port; DIRECT", "bad.example:port"},
      // Odd entries a hostile script may answer: each read in its kind, none passed over for a
      // later DIRECT.
      {"PROXY ;;;", std::unexpected(none)},
      {"SOCKS5 [::1]:1", "socks5://[::1]:1"},
      {"PROXY a.example:99999", "http://a.example:99999"},
      {"PROXY u:p@a.example:8", "u:p@a.example:8"},
      {"SOCKS5 u:p@s.example:1; DIRECT", "socks5://u:p@s.example:1"},
      {"HTTPS a.example:x; DIRECT", "https://a.example:x"},
      {"\tsocks5\ts.example:9\t;\tdirect", "socks5://s.example:9"},
      {"QUIC q.example:1", std::unexpected(none)},
      {"PROXY", std::unexpected(none)},
      {"", std::unexpected(none)},
      {" ; ;", std::unexpected(none)},
      // A NUL would cut the entry short for libcurl, sending it where the script never said.
      {"PROXY 127.0.0.1\0:P"sv, std::unexpected(none)},
      {"PROXY 127.0.0.1\0:P; DIRECT"sv, std::unexpected(none)},
      {"SOCKS5 s.example:1\0; PROXY p.example:2"sv, std::unexpected(none)},
      {"DIRECT\0; PROXY p.example:2"sv, std::unexpected(none)},
      {"PROXY p.example:2; \0"sv, "http://p.example:2"},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::proxy_from_script_answer(c.answer), c.proxy) << c.answer;
}

TEST(IsBypassed, MatchesWholeHostsWithWildcardsAndLocalNames) {
  struct Case {
    std::wstring_view list;
    std::string_view host;
    bool bypassed;
  };
  const Case cases[] = {
      {L"<local>", "intranet", true},
      {L"<local>", "www.example.com", false},
      {L"*.example.com", "a.EXAMPLE.com", true},
      {L"*.example.com", "example.com", false},
      {L"*.example.com", "a.example.com.attacker.net", false},
      {L"10.*", "10.1.2.3", true},
      // A name ending in its root's dot is the same name, on either side.
      {L"*.example.com", "a.example.com.", true},
      {L"a.example.com.", "A.example.com", true},
      {L"<local>", "intranet.", false},
      {L"*.", "intranet", false},
      {L"10.*", "110.1.2.3", false},
      {L"Build.Example.Org", "build.example.org", true},
      {L"build.example.org", "xbuild.example.org", false},
      {L"a.test; *.corp\t<local>", "x.corp", true},
      {L"a.test; *.corp\t<local>", "printer", true},
      {L"a*b*c", "aXXbYYc", true},
      {L"a*b*c", "aXXbYY", false},
      {L"*", "any.host", true},
      {L"https://*.example.com", "a.example.com", true},
      {L"[::1]", "::1", true},
      {L"", "anything", false},
      {L";;", "anything", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_bypassed(c.list, c.host), c.bypassed) << std::string(c.list.begin(), c.list.end()) << " / " << c.host;
  }
}

}  // namespace
}  // namespace vyre
