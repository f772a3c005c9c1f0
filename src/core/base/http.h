#pragma once
// Blocking HTTP on libcurl, for worker threads. Time-outs follow one rule everywhere: the
// connection must be made within `timeout`, and no wait for data (sending or receiving) may
// last longer than `timeout`; a transfer that keeps moving is never cut off. HTTPS peers are
// always verified.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvix::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{5000};
  bool follow_redirects = false;
  // Guards against peers that never stop talking: 0 means no limit.
  std::chrono::milliseconds total_timeout{0};
  std::size_t max_body_bytes = 0;  // a longer reply fails with Kind::TooLarge
  bool skip_body = false;          // return as soon as the status and headers are in
};

struct Response {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  bool ok() const { return status >= 200 && status < 300; }
};

// A transfer that did not complete: no connection, time-out, TLS failure, cancelled, or a
// reply over the size limit.
class TransferError : public std::runtime_error {
 public:
  enum class Kind { Connection, Timeout, Cancelled, TooLarge, Other };
  TransferError(Kind kind, const std::string& message, bool response_started = false)
      : std::runtime_error(message), kind_(kind), response_started_(response_started) {}
  Kind kind() const { return kind_; }
  // Whether the peer had begun to answer (a status line arrived) before the failure.
  bool response_started() const { return response_started_; }

 private:
  Kind kind_;
  bool response_started_;
};

// Sends the request and reads the whole reply. Any HTTP status is returned, not thrown.
Response send(const Request& request);

// Receives a body piece by piece. Return false to cancel the transfer.
using ChunkSink = std::function<bool(std::string_view chunk)>;
// Called with (bytes so far, total bytes or 0 when the server did not say).
using ProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Called once with the status and headers of the reply whose body goes to the chunk sink,
// before its first chunk (a resumed download must know whether it got 206 or the whole file).
using ReplySink = std::function<void(long status, const std::map<std::string, std::string>& headers)>;

// Streams the body into `sink` when the reply is 2xx; any other reply's body is returned in
// the response instead. Throws TransferError with Kind::Cancelled when a sink asked to stop.
Response download(const Request& request, const ChunkSink& sink, const ProgressSink& progress = {},
                  const ReplySink& on_reply = {});

}  // namespace talvix::http
