#pragma once
// SHA-256 digests, fed piece by piece so that large downloads are hashed as they arrive.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace talvix {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // Feeds a whole file; throws std::runtime_error when it cannot be read.
  void update_file(const std::filesystem::path& path);
  // Lower-case hexadecimal digest of everything fed so far; the hasher then starts afresh.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvix
