#pragma once

#include <string>
#include <vector>

namespace qx_remote_control_plane {

// Rows of text in columns aligned for a terminal: each column as wide as its widest cell (counted in
// characters, not bytes), two spaces apart, the header first. Control characters in a cell are
// shown as "?", so that no stored text can move the cursor or end a line.
std::string aligned_table(const std::vector<std::string>& header,
                          const std::vector<std::vector<std::string>>& rows);

}  // namespace qx_remote_control_plane
