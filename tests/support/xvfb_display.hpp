#pragma once

#include <string>

namespace qx_remote_test {

// A private Xvfb server for one test fixture; it picks a free display number itself and is
// stopped (by process id) on destruction.
class XvfbDisplay {
 public:
  explicit XvfbDisplay(const std::string& screen_geometry = "1280x800x24");
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();

  bool running() const { return pid_ > 0; }
  const std::string& name() const { return name_; }  // for DISPLAY, such as ":17"

 private:
  int pid_ = -1;
  std::string name_;
};

}  // namespace qx_remote_test
