/*
 * Finds the earliest sanitizer marker in the text and returns everything from the start of its
 * line.
 */
#include "tests/support/sanitizer_report.hpp"

#include <algorithm>
#include <array>

namespace qx_remote_test {

std::string sanitizer_report(std::string_view standard_error) {
  // How AddressSanitizer, LeakSanitizer, ThreadSanitizer and UndefinedBehaviorSanitizer begin a report.
  constexpr std::array markers{
      std::string_view("ERROR: AddressSanitizer"),           std::string_view("ERROR: LeakSanitizer"),
      std::string_view("WARNING: ThreadSanitizer"),          std::string_view("ERROR: ThreadSanitizer"),
      std::string_view("ERROR: UndefinedBehaviorSanitizer"), std::string_view(": runtime error: ")};
  std::size_t first = std::string_view::npos;
  // npos is the largest size_t, so a marker that is absent never wins the minimum.
  for (const auto marker : markers) first = std::min(first, standard_error.find(marker));
  if (first == std::string_view::npos) return {};
  // In "ok\n==7==ERROR: AddressSanitizer" the marker is at 8 and the newline at 2, so the result
  // starts at 3 and keeps the "==7==" prefix.
  const std::size_t line_start = standard_error.rfind('\n', first);
  return std::string(standard_error.substr(line_start == std::string_view::npos ? 0 : line_start + 1));
}

}  // namespace qx_remote_test
