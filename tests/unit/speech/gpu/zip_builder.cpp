/*
 * Builds a zip archive in memory from the given members. Each member's local header and data go to
 * the archive string while its directory entry collects in a second string; the directory and the
 * end record are appended last, because they refer to offsets known only by then.
 */
#include "zip_builder.h"

#include <limits>

namespace talvix::testing {
namespace {

constexpr std::uint32_t ZIP32_LIMIT = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
constexpr std::uint16_t VERSION = 45;         // 4.5: ZIP64
constexpr std::uint16_t MADE_ON_UNIX = 3 << 8;
// The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0, so this is 33.
constexpr std::uint16_t DOS_DATE_1980_01_01 = (1 << 5) | 1;

// Appends the lowest bytes of value, least significant first: 0x04034b50 in 4 bytes becomes 50 4b
// 03 04. Higher bits are dropped silently, so the caller picks a width that fits.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char byte : data) {
    crc ^= byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only then, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

std::string make_zip(const std::vector<ZipMember>& members) {
  std::string archive, directory;
  for (const auto& member : members) {
    const std::uint64_t size = member.declared_size ? member.declared_size : member.data.size();
    // The limit itself counts as too large, because 0xffffffff in a 32-bit size field means that
    // the ZIP64 field holds the size.
    const bool zip64 = size >= ZIP32_LIMIT;
    // Taken over the real data even if the declared size lies, so the size is the only thing that
    // disagrees.
    const std::uint32_t crc = crc32(member.data);
    // Read before the local header is appended, since the directory entry must point at that
    // header's first byte.
    const std::uint64_t offset = archive.size();

    // A local header's ZIP64 field carries both sizes; the directory's only the one that overflowed.
    std::string local_extra, central_extra;
    if (zip64) {
      put(local_extra, ZIP64_EXTRA, 2);
      put(local_extra, 16, 2);
      put(local_extra, size, 8);
      put(local_extra, member.data.size(), 8);
      put(central_extra, ZIP64_EXTRA, 2);
      put(central_extra, 8, 2);
      put(central_extra, size, 8);
    }

    put(archive, 0x04034b50, 4);
    put(archive, VERSION, 2);
    put(archive, 0, 2);  // flags
    put(archive, 0, 2);  // stored
    put(archive, 0, 2);  // time
    put(archive, DOS_DATE_1980_01_01, 2);
    put(archive, crc, 4);
    put(archive, zip64 ? ZIP32_LIMIT : member.data.size(), 4);
    put(archive, zip64 ? ZIP32_LIMIT : size, 4);
    put(archive, member.name.size(), 2);
    put(archive, local_extra.size(), 2);
    archive += member.name + local_extra + member.data;

    put(directory, 0x02014b50, 4);
    put(directory, MADE_ON_UNIX | VERSION, 2);
    put(directory, VERSION, 2);
    put(directory, 0, 2);  // flags
    put(directory, 0, 2);  // stored
    put(directory, 0, 2);  // time
    put(directory, DOS_DATE_1980_01_01, 2);
    put(directory, crc, 4);
    put(directory, member.data.size(), 4);
    put(directory, zip64 ? ZIP32_LIMIT : size, 4);
    put(directory, member.name.size(), 2);
    put(directory, central_extra.size(), 2);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    // The Unix mode sits in the upper 16 bits: 0100644 becomes 0x81a40000. Readers take it as a
    // mode because the entry says it was made on Unix.
    put(directory, std::uint64_t{member.unix_mode} << 16, 4);
    put(directory, offset, 4);
    directory += member.name + central_extra;
  }
  const std::uint64_t directory_offset = archive.size();
  archive += directory;
  put(archive, 0x06054b50, 4);
  put(archive, 0, 2);  // this disk
  put(archive, 0, 2);  // the directory's disk
  put(archive, members.size(), 2);
  put(archive, members.size(), 2);
  put(archive, directory.size(), 4);
  put(archive, directory_offset, 4);
  put(archive, 0, 2);  // comment
  return archive;
}

}  // namespace talvix::testing
