/*
 * Copies an SDP text line by line, keeping its line endings, and leaves at most one line with the
 * maximum message size in the result. A text with neither a size line nor a port line comes back
 * unchanged.
 */
#include "client_core/transport/sdp_message_size.hpp"

#include <string_view>

namespace qx_remote_client_core::transport {

std::string with_max_message_size(const std::string& sdp, std::size_t size) {
  const std::string attribute = "a=max-message-size:" + std::to_string(size) + "\r\n";
  std::string result;
  result.reserve(sdp.size() + attribute.size());
  bool written = false;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    // A last line without a newline runs to the end of the text.
    end = end == std::string::npos ? sdp.size() : end + 1;
    const std::string_view line(sdp.data() + start, end - start);
    if (line.starts_with("a=max-message-size:")) {
      if (!written) result += attribute;
      written = true;
    } else {
      result += line;
      // An attribute further down is replaced at its own place, so nothing is added here when the
      // text holds one anywhere.
      if (line.starts_with("a=sctp-port:") && !written &&
          sdp.find("a=max-message-size:") == std::string::npos) {
        result += attribute;
        written = true;
      }
    }
    start = end;
  }
  return result;
}

}  // namespace qx_remote_client_core::transport
