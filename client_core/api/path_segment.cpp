/*
 * Percent-encodes an identifier for use as one path segment, turning "a/b" into "a%2Fb".
 */
#include "client_core/api/path_segment.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace qx_remote_client_core::api {

std::string path_segment(std::string_view identifier) {
  // Dots are unreserved, so encode would leave these two segments unchanged.
  if (identifier == "." || identifier == "..") {
    std::string encoded;
    for (std::size_t dot = 0; dot < identifier.size(); ++dot) encoded += "%2E";
    return encoded;
  }
  return boost::urls::encode(identifier, boost::urls::unreserved_chars);
}

}  // namespace qx_remote_client_core::api
