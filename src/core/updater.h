#pragma once
// Asks the update server whether a newer version exists. Never installs anything: the link is
// only ever opened in the user's browser.

#include <optional>
#include <string>
#include <vector>

namespace talvix::updater {

inline constexpr const char* VERSION_PATH = "/version/corvel/talvix";

struct UpdateInfo {
  std::string latest_version;
  std::string release_notes;
  std::string download_url;
  bool is_critical = false;

  bool operator==(const UpdateInfo&) const = default;
};

// The update server's manifest address (the build setting plus VERSION_PATH).
std::string version_url();

// An UpdateInfo when the manifest offers a newer version with a usable link; no value on
// anything else, failures included. Blocks for about `timeout_secs` at most.
std::optional<UpdateInfo> check_for_update(const std::string& current_version, double timeout_secs = 5.0);

// At most three integers; (0) when any piece is not an integer.
std::vector<long long> _parse_version(const std::string& version);

// http or https (any case) with a non-empty network location.
bool _is_valid_download_url(const std::string& url);

// The update the server's manifest offers over current_version, if any. Throws for a reply
// that is not a JSON object.
std::optional<UpdateInfo> _read_manifest(const std::string& body, const std::string& current_version);

}  // namespace talvix::updater
