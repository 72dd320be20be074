/*
 * Builds a plain-text table in two passes: the first finds the width of each column, the second
 * pads the cells to it. The header sets the number of columns, so surplus cells in a row are left
 * out and short rows end early.
 */
#include "control_plane/text_table.hpp"

#include <algorithm>

namespace qx_remote_control_plane {

namespace {

// Counts the bytes that do not continue a UTF-8 sequence: "é" is C3 A9 and counts as 1.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

}  // namespace

std::string aligned_table(const std::vector<std::string>& header,
                          const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> lines{header};
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (const auto& cell : row) cells.push_back(printable(cell));
    lines.push_back(std::move(cells));
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t column = 0; column < line.size() && column < widths.size(); ++column) {
      widths[column] = std::max(widths[column], characters(line[column]));
    }
  }
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t column = 0; column < line.size() && column < widths.size(); ++column) {
      text += line[column];
      // In a column 5 wide, "id" gets 3 + 2 = 5 spaces. The last cell of a line gets none.
      if (column + 1 < line.size()) text.append(widths[column] - characters(line[column]) + 2, ' ');
    }
    out += text + "\n";
  }
  return out;
}

}  // namespace qx_remote_control_plane
