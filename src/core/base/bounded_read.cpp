/*
 * Reads a whole file into a string, refusing whatever is not a regular file or exceeds the
 * caller's cap. On POSIX the path is checked by name before the open and again through the
 * descriptor after it, and the bytes are counted as they arrive. The Windows branch checks once by
 * name, then counts while streaming. An unsuitable file throws Refused; a failing system call
 * throws std::runtime_error.
 */
#include "core/base/bounded_read.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace talvix::bounded_read {
namespace {

constexpr std::size_t CHUNK_BYTES = 1 << 16;

[[noreturn]] void too_large(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  throw Refused(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
}

// Takes the error code as an argument, so errno is read before building the message can change it.
[[noreturn]] void cannot(const char* what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(error));
}

#if !defined(_WIN32)

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

void check(const std::filesystem::path& path, const struct stat& info, std::uintmax_t max_bytes) {
  if (!S_ISREG(info.st_mode)) throw Refused(path.string() + " is " + kind_of(info.st_mode) + ", not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) too_large(path, max_bytes);
}

// Owns an open descriptor and closes it on every way out of read, exceptions included; a copy
// would close it twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

#endif

}  // namespace

#if defined(_WIN32)

std::string read(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) throw std::runtime_error("cannot open " + path.string() + ": " + error.message());
  if (!std::filesystem::is_regular_file(status)) throw Refused(path.string() + " is not a regular file");
  // On failure file_size returns the largest uintmax_t, which would pass for too large; !error
  // leaves that case to the open and the count below.
  if (std::filesystem::file_size(path, error) > max_bytes && !error) too_large(path, max_bytes);
  std::ifstream in(path, std::ios::binary);
  if (!in) cannot("open", path, errno);
  std::string contents;
  std::string chunk(CHUNK_BYTES, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // A short last read sets the fail bit, yet gcount still tells how many bytes came, so they are
    // appended before the loop tests the stream.
    contents.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (contents.size() > max_bytes) too_large(path, max_bytes);
  }
  if (in.bad()) cannot("read", path, errno);
  return contents;
}

#else

std::string read(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  // The type is known before anything is opened; O_NONBLOCK keeps a FIFO that takes the file's
  // place between the two looks from blocking the open.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) cannot("open", path, errno);
  check(path, info, max_bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) cannot("open", path, errno);
  const Descriptor file(fd);
  if (::fstat(file.get(), &info) != 0) cannot("read", path, errno);
  check(path, info, max_bytes);

  std::string contents;
  // Reserved after the second check, so the size asked for is within the cap.
  contents.reserve(static_cast<std::size_t>(info.st_size));
  std::string chunk(CHUNK_BYTES, '\0');
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannot("read", path, errno);
    if (n == 0) return contents;
    contents.append(chunk.data(), static_cast<std::size_t>(n));
    // With a cap of 100000, a first chunk of 65536 passes and a second full one makes 131072,
    // which is refused.
    if (contents.size() > max_bytes) too_large(path, max_bytes);
  }
}

#endif

}  // namespace talvix::bounded_read
