#pragma once
// Reading a whole file without trusting what sits at its path: only a regular file (or a
// symbolic link to one) is read, and never more than a cap that fits what it should hold. A
// device such as /dev/zero would otherwise be read until memory runs out, and opening a FIFO
// would block until some writer turns up.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace talvix::bounded_read {

// What sits at the path is not a file to read: no regular file, or one larger than its cap.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole contents. The cap is checked before reading and kept while reading, for a file
// that grows meanwhile. Throws Refused, or std::runtime_error when the file cannot be opened
// or read (a missing one included).
std::string read(const std::filesystem::path& path, std::uintmax_t max_bytes);

}  // namespace talvix::bounded_read
