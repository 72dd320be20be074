/*
 * Decides whether a configured address may serve as the control-plane origin. The text is trimmed
 * and parsed as an absolute URI, then tested for a host, for its scheme and for extra parts, and
 * the first failing test picks the error.
 */
#include "client_core/api/validate_base_url.hpp"

#include <boost/url/parse.hpp>
// Debian ships no compiled Boost.URL: this is the one translation unit of the target that builds it.
#include <boost/url/src.hpp>

#include <algorithm>
#include <cctype>

namespace qx_remote_client_core::api {

namespace urls = boost::urls;

namespace {

bool is_loopback_host(const urls::url_view& url) {
  switch (url.host_type()) {
    case urls::host_type::name: {
      const std::string name = url.host();
      // Passing both end iterators makes the lengths count as well: "localhost.test" is not equal.
      // The 9 is the length of "localhost".
      return std::equal(name.begin(), name.end(), "localhost", "localhost" + 9,
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    }
    case urls::host_type::ipv4:
      return url.host_ipv4_address() == urls::ipv4_address::loopback();
    case urls::host_type::ipv6:
      return url.host_ipv6_address() == urls::ipv6_address::loopback();
    default:
      return false;
  }
}

// Blanks go before slashes, so " x// " becomes "x". A text of slashes alone becomes empty, which
// the parser refuses for want of a scheme.
std::string_view trim(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

qx_remote_protocol::Result<std::string> validate_base_url(std::string_view text) {
  const std::string_view trimmed = trim(text);
  const auto parsed = urls::parse_uri(trimmed);
  if (!parsed) {
    return qx_remote_protocol::fail("invalid qx_remote control-plane URL",
                                    qx_remote_protocol::Error(parsed.error().message()));
  }
  // This view refers to the characters of `text`; the returned string is a copy and does not
  // depend on them.
  const urls::url_view& url = *parsed;
  // A text such as "mailto:x" is a valid URI but has no authority, so parsing alone is not enough.
  if (!url.has_authority() || url.encoded_host().empty()) {
    return qx_remote_protocol::fail("invalid qx_remote control-plane URL",
                                    qx_remote_protocol::Error("empty host"));
  }
  const bool secure = url.scheme_id() == urls::scheme::https;
  const bool loopback_http = url.scheme_id() == urls::scheme::http && is_loopback_host(url);
  if (!secure && !loopback_http) {
    return qx_remote_protocol::fail("qx_remote API requires HTTPS except for loopback development");
  }
  // Trimming removes a final slash, but "/" can still stand before a query or fragment; those are
  // refused by their own tests.
  const bool bare_path = url.encoded_path().empty() || url.encoded_path() == "/";
  if (url.has_userinfo() || url.has_query() || url.has_fragment() || !bare_path) {
    return qx_remote_protocol::fail(
        "qx_remote control-plane URL must be an origin without credentials or path");
  }
  return std::string(trimmed);
}

}  // namespace qx_remote_client_core::api
