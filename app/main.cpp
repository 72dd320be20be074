#include <malloc.h>

#include <memory>
#include <variant>

#include "app/cli.hpp"
#include "app/dashboard_entry.hpp"
#include "app/process_end.hpp"
#include "app/startup_dialog.hpp"
#include "app/target_thread.hpp"

namespace {

// Every frame allocates and frees buffers of several megabytes. By default glibc maps each one
// afresh and trims the heap after it, which costs more than encrypting the frame; keeping them in
// the heap lets the next frame reuse the same pages.
void keep_frame_buffers_in_the_heap() {
  constexpr int largest_heap_allocation = 32 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, largest_heap_allocation);
  mallopt(M_TRIM_THRESHOLD, 2 * largest_heap_allocation);
}

}  // namespace

int main(int argc, char** argv) {
  keep_frame_buffers_in_the_heap();
  auto parsed = qx_remote::parse_cli(argc, argv);
  if (auto* exit = std::get_if<qx_remote::CliExit>(&parsed)) return exit->status;
  auto& options = std::get<qx_remote::CliOptions>(parsed);

  auto status = std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>();
  qx_remote_protocol::Status started =
      qx_remote::start_target_supervisor_thread(options.identity, options.synthetic_capture, status);
  if (started) started = qx_remote::run_dashboard_production_with_status(options.identity, status);
  if (!started) qx_remote::show_startup_failure(started.error());
  // The window has closed or could not open: the process ends here, whatever its threads are doing.
  // A start that failed says so in its status too, for whoever started it without a desktop (a
  // service manager, a script over SSH).
  qx_remote::end_process(started ? 0 : 1);
}
