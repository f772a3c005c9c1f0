/*
 * Replaces a file by writing a temporary one next to it and renaming that over the target. `write`
 * hands its contents to `write_streamed`, which resolves links first, then gathers the pieces in a
 * buffer, writes them through TemporaryFile and commits last. Until the commit succeeds the target
 * is untouched, and an exception on the way removes the temporary file through its destructor.
 */
#include "core/base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <cstdio>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace talvix::atomic_file {
namespace {

constexpr size_t BUFFER_BYTES = 1 << 20;

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const long pid = getpid();
#endif
  auto name = path.filename();
  name += "." + std::to_string(pid) + "." + std::to_string(counter++) + ".tmp";
  return path.parent_path() / name;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// The file a write replaces: the end of the chain of symbolic links that starts at `path`,
// unless that end is something other than a regular file (or nothing yet).
std::filesystem::path file_to_replace(const std::filesystem::path& path) {
  constexpr int MAX_LINKS = 40;  // as the kernel allows when it resolves a path
  std::filesystem::path current = path;
  // The limit also ends a loop of links, which is then reported as ELOOP.
  for (int links = 0; links < MAX_LINKS; ++links) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(current, error);
    if (!std::filesystem::is_symlink(status)) {
      const bool usable = !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
      return usable ? current : path;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) fail("cannot read the link", current, error.value());
    // A relative target counts from the directory of the link that holds it, not from the working
    // directory.
    current = current.parent_path() / target;  // an absolute target replaces the whole path
  }
  fail("cannot follow the links of", path, ELOOP);
}

#if defined(_WIN32)

class TemporaryFile {
 public:
  TemporaryFile(std::filesystem::path path, unsigned) : path_(std::move(path)) {
    file_ = _wfopen(path_.c_str(), L"wb");
    if (!file_) fail("cannot create", path_, errno);
  }
  ~TemporaryFile() {
    if (file_) std::fclose(file_);
    // Runs after the close, since Windows won't delete a file that is still open this way.
    if (!kept_) _wremove(path_.c_str());
  }
  void write(std::string_view data) {
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) fail("cannot write", path_, errno);
  }
  void commit(const std::filesystem::path& target) {
    const bool flushed = std::fflush(file_) == 0;
    // Saved at once, as `fclose` may change errno.
    const int error = errno;
    std::fclose(file_);
    // Cleared so that the destructor doesn't close the file a second time if a step below throws.
    file_ = nullptr;
    if (!flushed) fail("cannot write", path_, error);
    if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail("cannot replace", target, EACCES);
    }
    kept_ = true;
  }

 private:
  std::filesystem::path path_;
  FILE* file_ = nullptr;
  bool kept_ = false;
};

#else

class TemporaryFile {
 public:
  TemporaryFile(std::filesystem::path path, unsigned permissions) : path_(std::move(path)) {
    // O_EXCL makes the open fail if the name already exists, so no other file is overwritten.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd_ < 0) fail("cannot create", path_, errno);
    // The umask must not widen or narrow what the caller asked for (config.json is 0600).
    ::fchmod(fd_, permissions);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  void write(std::string_view data) {
    // A single call may take only part of the data, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot write", path_, errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  void commit(const std::filesystem::path& target) {
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // a file without its contents.
    const bool synced = ::fsync(fd_) == 0;
    const int sync_error = errno;
    const bool closed = ::close(fd_) == 0;
    const int close_error = errno;
    fd_ = -1;
    if (!synced || !closed) fail("cannot flush", path_, synced ? close_error : sync_error);
    if (::rename(path_.c_str(), target.c_str()) != 0) fail("cannot replace", target, errno);
    // The temporary name is gone after the rename, so the destructor has nothing left to remove.
    kept_ = true;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

#endif

}  // namespace

void write_streamed(const std::filesystem::path& link_or_file, const std::function<void(const Append&)>& produce,
                    unsigned permissions) {
  // Resolved before the temporary file is named, so that it lands in the final target's directory.
  const std::filesystem::path path = file_to_replace(link_or_file);
  TemporaryFile file(temporary_beside(path), permissions);
  std::string buffer;
  buffer.reserve(BUFFER_BYTES);
  produce([&](std::string_view piece) {
    // The buffer is written out before a piece that doesn't fit, which keeps the order. With 600
    // KiB waiting, another 600 KiB sends the first to the file and stays buffered itself; a piece
    // of 1 MiB or more goes straight through.
    if (buffer.size() + piece.size() > BUFFER_BYTES) {
      file.write(buffer);
      buffer.clear();
      if (piece.size() >= BUFFER_BYTES) {
        file.write(piece);
        return;
      }
    }
    buffer.append(piece);
  });
  // Writes what is still buffered; without this the end of the contents would be missing.
  file.write(buffer);
  file.commit(path);
}

void write(const std::filesystem::path& path, std::string_view contents, unsigned permissions) {
  write_streamed(path, [&](const Append& append) { append(contents); }, permissions);
}

}  // namespace talvix::atomic_file
