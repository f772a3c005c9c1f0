/*
 * Derives the envelope address and auth header from a DSN, serialises events as envelopes and
 * sends them one at a time from a single background thread. post() queues a request and starts the
 * thread on first use, run() takes requests from the front, and flush() waits until none is queued
 * or in flight. mutex_ guards the queue and both flags, and changed_ signals every change to them.
 */
#include "core/services/sentry_client.h"

#include <thread>

#include <QString>
#include <QUrl>

namespace talvix::sentry {

std::string Dsn::auth_header(const std::string& client) const {
  std::string value = "Sentry sentry_version=7, sentry_client=" + client + ", sentry_key=" + public_key;
  if (!secret_key.empty()) value += ", sentry_secret=" + secret_key;
  return value;
}

std::optional<Dsn> parse_dsn(std::string_view text) {
  QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.userName().isEmpty() ||
      url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
    return std::nullopt;
  }
  const QString path = url.path();
  const qsizetype slash = path.lastIndexOf('/');
  const QString project = path.mid(slash + 1);
  if (slash < 0 || project.isEmpty()) return std::nullopt;

  Dsn dsn;
  dsn.public_key = url.userName().toStdString();
  dsn.secret_key = url.password().toStdString();
  // The keys leave the address here and travel in the auth header instead.
  url.setUserInfo({});
  // The last path segment is the project, and what precedes it is kept: "/team/42" becomes
  // "/team/api/42/envelope/".
  url.setPath(path.left(slash) + "/api/" + project + "/envelope/");
  dsn.envelope_url = url.toString(QUrl::FullyEncoded).toStdString();
  return dsn;
}

std::string make_envelope(const json_io::Json& event) {
  const json_io::WriteOptions one_line{json_io::Layout::OneLine, true};
  const std::string payload = json_io::dump(event, one_line);
  const json_io::Json header{{"event_id", event.value("event_id", "")}};
  // The length counts the payload's bytes without the newline after it, so it must come from the
  // very string that is sent.
  const json_io::Json item{{"type", "event"}, {"length", payload.size()}};
  return json_io::dump(header, one_line) + "\n" + json_io::dump(item, one_line) + "\n" + payload + "\n";
}

void BackgroundSender::post(http::Request request) {
  {
    std::lock_guard lock(mutex_);
    // A full queue drops the new report, which bounds memory when sending stalls.
    if (waiting_.size() >= MAX_PENDING) return;
    waiting_.push_back(std::move(request));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }
  // The sender and flush() wait on the same condition variable, so waking just one waiter could
  // miss the sender.
  changed_.notify_all();
}

bool BackgroundSender::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // sending_ covers the request already taken off the queue.
  return changed_.wait_for(lock, timeout, [this] { return waiting_.empty() && !sending_; });
}

void BackgroundSender::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !waiting_.empty(); });
    const http::Request request = std::move(waiting_.front());
    waiting_.pop_front();
    sending_ = true;
    // Sending without the lock keeps post() from waiting on the network.
    lock.unlock();
    try {
      http::send(request);
    } catch (...) {
      // A lost crash report must never become a failure of its own.
    }
    lock.lock();
    sending_ = false;
    changed_.notify_all();
  }
}

BackgroundSender& background_sender() {
  // Never destroyed, because the detached thread may still use it during exit.
  static auto* sender = new BackgroundSender;
  return *sender;
}

}  // namespace talvix::sentry
