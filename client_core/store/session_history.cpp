#include "client_core/store/session_history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "client_core/store/durable_write.hpp"
#include "client_core/store/history_entry_json.hpp"
#include "client_core/store/private_permissions.hpp"

namespace qx_remote_client_core::store {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

constexpr const char* file_name = "session_history.jsonl";

// A descriptor closed when it goes away.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<Error> os_error(const std::string& what, const std::filesystem::path& path) {
  return std::unexpected(Error::from_errno(what + " session history " + path.string(), errno));
}

// The history file opened for appending and locked exclusively. Compaction replaces the file by
// rename while others may wait for the lock on the file it replaces: whoever gets that lock finds
// the name now pointing at another file and locks that one instead.
Result<OpenFile> open_locked(const std::filesystem::path& path) {
  for (;;) {
    OpenFile file(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0) return os_error("cannot open", path);
    while (::flock(file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return os_error("cannot lock", path);
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) != 0) return os_error("cannot inspect", path);
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
      continue;
    // A file that someone left readable by others is narrowed again.
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) return os_error("cannot restrict", path);
    return file;
  }
}

// The file's bytes from `offset` to its end.
Result<std::string> read_from(int fd, std::uint64_t offset, const std::filesystem::path& path) {
  std::string contents;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset + contents.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error("cannot read", path);
    }
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

std::uint64_t size_of(int fd) {
  struct stat metadata {};
  return ::fstat(fd, &metadata) == 0 ? static_cast<std::uint64_t>(metadata.st_size) : 0;
}

// The lines of `contents`, newest (last) first, each without its line feed; empty lines left out.
template <typename Visit>
void each_line_newest_first(std::string_view contents, Visit visit) {
  std::size_t end = contents.size();
  while (end > 0) {
    const std::size_t feed = contents.rfind('\n', end - 1);
    const std::size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
    if (begin < end && !visit(contents.substr(begin, end - begin))) return;
    if (feed == std::string_view::npos) return;
    end = feed;
  }
}

std::size_t line_count(std::string_view contents) {
  std::size_t count = 0;
  each_line_newest_first(contents, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

Status sync_directory(const std::filesystem::path& directory) {
  OpenFile opened(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0 || ::fsync(opened.get()) != 0)
    return os_error("cannot flush the directory of", directory);
  return {};
}

// Rewrites the history with its newest lines within nine tenths of both bounds: a
// temporary file flushed to disk, then renamed over the history, so a crash leaves either file
// whole. Called with the history locked.
Status compact(const std::filesystem::path& path, std::string_view contents, const HistoryBounds& bounds) {
  const std::size_t keep_entries = bounds.max_entries / 10 * 9;
  const std::uint64_t keep_bytes = bounds.max_bytes / 10 * 9;
  std::vector<std::string_view> kept;
  std::uint64_t kept_bytes = 0;
  each_line_newest_first(contents, [&](std::string_view line) {
    if (kept.size() >= keep_entries || kept_bytes + line.size() + 1 > keep_bytes) return false;
    kept.push_back(line);
    kept_bytes += line.size() + 1;
    return true;
  });
  std::string rewritten;
  rewritten.reserve(kept_bytes);
  for (auto line = kept.rbegin(); line != kept.rend(); ++line) {
    rewritten += *line;
    rewritten += '\n';
  }
  auto temporary = path;
  temporary += ".tmp";
  if (auto written = write_durably(temporary, rewritten); !written) return written;
  if (auto restricted = set_private_permissions(temporary); !restricted) return restricted;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return os_error("cannot replace", path);
  return sync_directory(path.parent_path());
}

}  // namespace

SessionHistory SessionHistory::beside_identity(const std::filesystem::path& identity_path) {
  return SessionHistory(identity_path.parent_path() / file_name);
}

Status SessionHistory::append(const HistoryEntry& entry) const {
  if (const auto directory = path_.parent_path(); !directory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
      return std::unexpected(Error("cannot create session history directory " + directory.string(), error));
  }
  auto file = open_locked(path_);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string line = history_line(entry) + '\n';
  // A line cut short by a crash must not swallow this one: it ends where this one begins.
  if (const std::uint64_t size = size_of(file->get()); size > 0) {
    char last = '\n';
    if (::pread(file->get(), &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n')
      line.insert(0, "\n");
  }
  if (auto written = write_all(file->get(), line, path_); !written) return written;
  if (::fsync(file->get()) != 0) return os_error("cannot flush", path_);

  // Appends come at the pace of people answering prompts: counting the lines each time is cheap.
  auto contents = read_from(file->get(), 0, path_);
  if (!contents) return std::unexpected(std::move(contents.error()));
  if (contents->size() <= bounds_.max_bytes && line_count(*contents) <= bounds_.max_entries) return {};
  return compact(path_, *contents, bounds_);
}

Result<std::vector<HistoryEntry>> SessionHistory::newest(std::size_t limit) const {
  OpenFile file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::vector<HistoryEntry>{};
    return os_error("cannot open", path_);
  }
  // A file grown past its bound (by a build with larger bounds) is read from where the bound
  // begins; the line cut there is skipped like any other.
  const std::uint64_t size = size_of(file.get());
  const std::uint64_t window = bounds_.max_bytes + history_text_limit * 8;
  auto contents = read_from(file.get(), size > window ? size - window : 0, path_);
  if (!contents) return std::unexpected(std::move(contents.error()));
  std::vector<HistoryEntry> entries;
  each_line_newest_first(*contents, [&](std::string_view line) {
    if (entries.size() >= limit) return false;
    if (auto entry = read_history_line(line)) entries.push_back(std::move(*entry));
    return true;
  });
  return entries;
}

Status SessionHistory::clear() const {
  if (!std::filesystem::exists(path_)) return {};
  auto file = open_locked(path_);
  if (!file) return std::unexpected(std::move(file.error()));
  if (::ftruncate(file->get(), 0) != 0) return os_error("cannot clear", path_);
  if (::fsync(file->get()) != 0) return os_error("cannot flush", path_);
  return {};
}

}  // namespace qx_remote_client_core::store
