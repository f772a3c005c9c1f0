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

// How a check ended. The failures say what a user can act on: the network, the server, or what
// it sent.
enum class CheckOutcome {
  UpToDate,         // the manifest offers nothing newer with a usable link
  UpdateAvailable,  // `update` holds it
  NoNetwork,        // no connection could be made, or it timed out
  ServerError,      // the server answered with an error status or an oversized reply
  BadReply,         // the reply is no manifest (not JSON, members of the wrong type)
  Failed,           // anything else (a failed secure handshake, for one)
};

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::Failed;
  std::optional<UpdateInfo> update;
};

// Asks the update server, telling a failed check from an up-to-date program. Never throws;
// failures are logged at debug level. Blocks for about `timeout_secs` at most.
CheckResult run_check(const std::string& current_version, double timeout_secs = 5.0);

// An UpdateInfo when the manifest offers a newer version with a usable link; no value on
// anything else, failures included (run_check tells them apart).
std::optional<UpdateInfo> check_for_update(const std::string& current_version, double timeout_secs = 5.0);

// At most three integers; (0) when any piece is not an integer.
std::vector<long long> _parse_version(const std::string& version);

// http or https (any case) with a non-empty network location.
bool _is_valid_download_url(const std::string& url);

// The update the server's manifest offers over current_version, if any. Throws for a reply
// that is not a JSON object.
std::optional<UpdateInfo> _read_manifest(const std::string& body, const std::string& current_version);

}  // namespace talvix::updater
