/*
 * Walks a zip archive entry by entry and copies the shared libraries of one system into a single
 * flat directory. Each entry must first pass the checks on its name, type and declared size,
 * whether or not it is a library; only then is it matched against the library layout and streamed
 * out. Checking and copying alternate, so a refused entry ends the call after earlier libraries
 * have already been written. The archive handle must outlive each member opened from it, which the
 * scopes of the two owning pointers ensure.
 */
#include "core/speech/gpu/wheel_archive.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <zip.h>

#include "core/base/atomic_file.h"
#include "core/speech/download_cancelled.h"

namespace talvix::wheel_archive {
namespace {

namespace fs = std::filesystem;
using gpu_runtime_cache::System;

constexpr std::size_t READ_BLOCK_BYTES = 1 << 20;
constexpr zip_uint32_t UNIX_FILE_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_SYMLINK = 0120000;

struct ArchiveCloser {
  // Closes the archive without writing anything back, which is all a read-only use needs.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};

// Zip names use "/", but a crafted one may use "\" to pass for a plain name on Windows.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto separator = name.find_first_of("/\\");
    parts.push_back(name.substr(0, separator));
    if (separator == std::string_view::npos) return parts;
    name.remove_prefix(separator + 1);
  }
}

bool escapes_archive(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  for (const auto part : components(name)) {
    if (part == "..") return true;
  }
  return false;
}

bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // For entries made on Unix, the upper 16 bits of the attributes hold the file mode. A mode of
  // 0120777 masked with 0170000 gives 0120000, a symbolic link. Entries from other systems are not
  // read this way, as their attributes mean something else.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & UNIX_FILE_TYPE_MASK) == UNIX_SYMLINK;
}

// Versioned names such as libcublas.so.12 are as much a library as libcublas.so.
bool is_library_name(std::string_view name, System system) {
  switch (system) {
    case System::Linux: {
      const auto at = name.find(".so");
      // In "libcublas.so.12" the match is at 9 and the character at 12 is a dot, so it passes;
      // "foo.sox" fails. Testing for the end of the name first keeps the index in range, and a
      // bare ".so" is refused by at > 0.
      return at != std::string_view::npos && at > 0 && (at + 3 == name.size() || name[at + 3] == '.');
    }
    case System::Windows: return name.size() > 4 && name.ends_with(".dll");
    case System::Other: return false;
  }
  return false;
}

// The bare file name when the member is a library in a library directory of an nvidia package.
std::optional<std::string> library_name(std::string_view member, System system) {
  const auto parts = components(member);
  const std::string_view library_dir = system == System::Windows ? "bin" : "lib";
  if (parts.size() < 4 || parts.front() != "nvidia" || parts[parts.size() - 2] != library_dir) return std::nullopt;
  if (!is_library_name(parts.back(), system)) return std::nullopt;
  return std::string(parts.back());
}

std::string archive_error(zip_error_t* error) {
  // The text is copied before zip_error_fini, because the string belongs to the error object.
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

std::unique_ptr<zip_t, ArchiveCloser> open_archive(const fs::path& wheel, const std::string& wheel_name) {
  int code = 0;
  // libzip takes UTF-8 names on every system.
  const std::u8string name = wheel.u8string();
  // ZIP_CHECKCONS adds consistency checks on opening, so an archive whose structures contradict
  // each other is refused before any entry is read.
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    throw std::runtime_error(wheel_name + " is not a readable wheel: " + archive_error(&error));
  }
  return archive;
}

void copy_member(zip_t* archive, zip_uint64_t index, std::uint64_t declared_size, const std::string& where,
                 const fs::path& target, const std::stop_token& stop) {
  std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, index, 0));
  if (!member) throw std::runtime_error("cannot open " + where + ": " + zip_strerror(archive));
  atomic_file::write_streamed(target, [&](const atomic_file::Append& append) {
    std::string block(READ_BLOCK_BYTES, '\0');
    std::uint64_t copied = 0;
    while (true) {
      // Checked before every block, so a stop takes effect after at most 1 MiB more of unpacked
      // data.
      if (stop.stop_requested()) throw DownloadCancelled();
      const zip_int64_t count = zip_fread(member.get(), block.data(), block.size());
      if (count < 0) throw std::runtime_error("cannot read " + where + ": " + zip_file_strerror(member.get()));
      if (count == 0) return;
      copied += static_cast<std::uint64_t>(count);
      // Tested before append, so the block that crosses the limit is not handed on: with 10 bytes
      // declared, a read of 12 throws. This keeps the size limit applied to the declared value
      // binding for the real data.
      if (copied > declared_size) throw std::runtime_error(where + " holds more than the archive declares");
      append(std::string_view(block.data(), static_cast<std::size_t>(count)));
    }
  });
}

}  // namespace

std::vector<std::string> extract_libraries(const fs::path& wheel, const std::string& wheel_name,
                                           const fs::path& dest_dir, System system, std::stop_token stop) {
  const auto archive = open_archive(wheel, wheel_name);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string> extracted;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t stat;
    // A field of stat has a meaning only when its bit in valid is set, and both name and size are
    // relied on below.
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE)) {
      throw std::runtime_error(wheel_name + " has an unreadable entry: " + zip_strerror(archive.get()));
    }
    const std::string name = stat.name;
    const std::string where = wheel_name + " member \"" + name + "\"";
    if (escapes_archive(name)) throw std::runtime_error("Refused " + where + ": its path leads out of the archive");
    if (is_link(archive.get(), index)) throw std::runtime_error("Refused " + where + ": it is a symbolic link");
    if (stat.size > MAX_MEMBER_BYTES) {
      throw std::runtime_error("Refused " + where + ": it declares " + std::to_string(stat.size) +
                               " bytes, more than any library can be");
    }
    const auto library = library_name(name, system);
    if (!library) continue;
    // Only the bare name is joined to dest_dir, so the member's own directories are never
    // recreated. Members that share a bare name are given the same target path.
    copy_member(archive.get(), index, stat.size, where, dest_dir / *library, stop);
    extracted.push_back(*library);
  }
  return extracted;
}

}  // namespace talvix::wheel_archive
