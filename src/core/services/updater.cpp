/*
 * Fetches a small JSON manifest, compares its version with the running one and reports how the
 * check ended. run_check sends the request and passes the body to _read_manifest, which returns an
 * update, returns nothing or throws; run_check maps each of these, and each transfer error, to a
 * CheckOutcome. check_for_update keeps the update and drops the reason. No state is kept between
 * calls.
 */
#include "core/services/updater.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

#include "core/base/build_settings.h"
#include "core/base/http.h"
#include "core/base/json_io.h"
#include "core/base/log.h"
#include "core/base/text_units.h"

namespace talvix::updater {
namespace {

using json_io::Json;

// A manifest is a few hundred bytes; a server sending megabytes is broken or hostile.
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;

auto updater_logger() { return log::get("talvix.core.updater"); }

// Strips one leading plus, which from_chars would refuse, and requires the whole piece to be used
// up: "+12" gives 12, while "3b1", an empty piece and a number too large for long long give no
// value.
std::optional<long long> parse_integer(std::string piece) {
  piece = std::string(text_units::trimmed(piece));
  if (!piece.empty() && piece.front() == '+') piece.erase(0, 1);
  long long value = 0;
  const char* end = piece.data() + piece.size();
  const auto [ptr, error] = std::from_chars(piece.data(), end, value);
  if (piece.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// For strings, arrays and objects emptiness decides, so the text "false" counts as true.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  return !value.empty();
}

// A member that must be a string when present; throws on any other type.
std::string string_member(const Json& manifest, const char* key) {
  const auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a string");
  return it->get<std::string>();
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::string version_url() { return build_settings::update_server() + VERSION_PATH; }

std::vector<long long> _parse_version(const std::string& version) {
  std::vector<long long> parts;
  const std::string text(text_units::trimmed(version));
  std::size_t start = 0;
  while (parts.size() < 3) {
    const auto dot = text.find('.', start);
    const auto piece = parse_integer(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!piece) return {0};
    parts.push_back(*piece);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool _is_valid_download_url(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return false;
  const std::string rest = url.substr(colon + 1);
  if (rest.rfind("//", 0) != 0) return false;
  // The location ends at the first slash, question mark or hash: "//host/x" gives "host", and
  // "///x" gives nothing and is refused. When none follows, find_first_of returns npos and substr
  // simply takes the rest.
  const std::string netloc = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  return !netloc.empty();
}

std::optional<UpdateInfo> _read_manifest(const std::string& body, const std::string& current_version) {
  const Json manifest = json_io::parse(body);
  if (!manifest.is_object()) throw std::runtime_error("manifest is not a JSON object");

  // "latest" wins over "version"; a manifest with neither offers no update and is not an error.
  std::string latest = string_member(manifest, "latest");
  if (latest.empty()) latest = string_member(manifest, "version");
  if (latest.empty()) return std::nullopt;
  // Vectors compare number by number, so {1, 10, 0} is above {1, 9, 5}, which a text comparison
  // would get wrong. An offered version that cannot be parsed is {0} and so does not count as
  // newer than an ordinary one.
  if (_parse_version(latest) <= _parse_version(current_version)) return std::nullopt;

  const auto link = manifest.find("download_url");
  // A link of another type is turned into text only so that the warning can show it; the next test
  // refuses it anyway.
  const std::string download_url =
      link == manifest.end() || link->is_null() ? "" : (link->is_string() ? link->get<std::string>() : link->dump());
  if (link == manifest.end() || !link->is_string() || !_is_valid_download_url(download_url)) {
    updater_logger()->warn("Update manifest ignored due to invalid download_url: {}", quoted(download_url));
    return std::nullopt;
  }
  const auto critical = manifest.find("is_critical");
  // Release notes that are neither text nor null throw here, which rejects the whole manifest even
  // when its version and link are good.
  return UpdateInfo{latest, string_member(manifest, "release_notes"), download_url,
                    critical != manifest.end() && truthy(*critical)};
}

CheckResult run_check(const std::string& current_version, double timeout_secs) {
  // Each failing path returns through here, so a failure outcome never carries an update.
  const auto failed = [](CheckOutcome outcome, const std::exception& e) {
    updater_logger()->debug("Update check failed (non-fatal): {}", e.what());
    return CheckResult{outcome, std::nullopt};
  };
  try {
    http::Request request;
    request.url = version_url();
    request.follow_redirects = true;
    // The default 5.0 becomes 5000 ms, and the next line allows the whole transfer twice that,
    // 10000 ms.
    request.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_secs * 1000));
    request.total_timeout = 2 * request.timeout;
    request.max_body_bytes = MAX_MANIFEST_BYTES;
    const http::Response response = http::send(request);
    if (!response.ok()) {
      return failed(CheckOutcome::ServerError,
                    std::runtime_error("HTTP " + std::to_string(response.status) + " from " + request.url));
    }
    std::optional<UpdateInfo> update = _read_manifest(response.body, current_version);
    // The outcome tests `update` before it is moved away; a braced list is evaluated from left to
    // right, so this order is guaranteed.
    return {update ? CheckOutcome::UpdateAvailable : CheckOutcome::UpToDate, std::move(update)};
  } catch (const http::TransferError& e) {
    // TransferError is a std::exception too, so its handler has to stand before the general one;
    // otherwise a lost connection would be reported as BadReply.
    switch (e.kind()) {
      case http::TransferError::Kind::Connection:
      case http::TransferError::Kind::Timeout: return failed(CheckOutcome::NoNetwork, e);
      case http::TransferError::Kind::TooLarge: return failed(CheckOutcome::ServerError, e);
      default: return failed(CheckOutcome::Failed, e);
    }
  } catch (const std::exception& e) {
    // The manifest's reader throws for anything that is not a manifest.
    return failed(CheckOutcome::BadReply, e);
  }
}

std::optional<UpdateInfo> check_for_update(const std::string& current_version, double timeout_secs) {
  return run_check(current_version, timeout_secs).update;
}

}  // namespace talvix::updater
