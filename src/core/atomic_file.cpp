/*
 * Replaces a file by writing a uniquely named sibling and moving it over the target as the last
 * step. Each platform has its own write(), and both remove the sibling when a step after its
 * creation fails, then throw with the error code saved before that cleanup.
 */
#include "core/atomic_file.h"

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

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const long pid = getpid();
#endif
  auto name = path.filename();
  // The process id separates programs and the counter separates calls within one, so the first
  // write of config.json by process 42 uses config.json.42.0.tmp.
  name += "." + std::to_string(pid) + "." + std::to_string(counter++) + ".tmp";
  return path.parent_path() / name;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

#if defined(_WIN32)

void write(const std::filesystem::path& path, std::string_view contents, unsigned) {
  const auto tmp = temporary_beside(path);
  FILE* file = _wfopen(tmp.c_str(), L"wb");
  if (!file) fail("cannot create", tmp, errno);
  const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size() &&
                       std::fflush(file) == 0;
  // Saved here because fclose may change errno.
  const int error = errno;
  std::fclose(file);
  if (!written) {
    _wremove(tmp.c_str());
    fail("cannot write", tmp, error);
  }
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    _wremove(tmp.c_str());
    // MoveFileExW does not report through errno, so a fixed code stands in.
    fail("cannot replace", path, EACCES);
  }
}

#else

void write(const std::filesystem::path& path, std::string_view contents, unsigned permissions) {
  const auto tmp = temporary_beside(path);
  // O_EXCL makes an existing file of that name an error instead of overwriting it.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
  if (fd < 0) fail("cannot create", tmp, errno);
  // The umask must not widen or narrow what the caller asked for (config.json is 0600).
  ::fchmod(fd, permissions);

  const char* data = contents.data();
  size_t left = contents.size();
  // One write may take only part of the data, so the loop advances by what was accepted; empty
  // contents skip it.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      fail("cannot write", tmp, error);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Flushed before the rename, so the target's name never points at data still waiting to be
  // written.
  const bool synced = ::fsync(fd) == 0;
  const int sync_error = errno;
  // close comes first in the condition so that it runs even when the flush failed.
  if (::close(fd) != 0 || !synced) {
    const int error = synced ? errno : sync_error;
    ::unlink(tmp.c_str());
    fail("cannot flush", tmp, error);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    fail("cannot replace", path, error);
  }
}

#endif

}  // namespace talvix::atomic_file
