#pragma once
// Zip archives made byte by byte, so that a test can also make the ones no archiver would: names
// that leave the archive, links, sizes that lie.

#include <cstdint>
#include <string>
#include <vector>

namespace talvix::testing {

struct ZipMember {
  std::string name;
  std::string data;
  std::uint32_t unix_mode = 0100644;  // 0120777 makes a symbolic link to `data`
  std::uint64_t declared_size = 0;    // the uncompressed size the archive claims; 0: the data's size
};

// Stored (uncompressed) members; a declared size above 4 GiB gets its ZIP64 field.
std::string make_zip(const std::vector<ZipMember>& members);

}  // namespace talvix::testing
