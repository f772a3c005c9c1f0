/*
 * Types text through a RemoteDesktop portal session, which is opened at the first text and kept
 * for later ones. Start runs the portal conversation (create, select devices, start) on the portal
 * thread, while the typing thread waits on its promise. With the session open, keys go through
 * libei if the portal gives an EIS connection, otherwise one by one as keysyms. Before any key is
 * sent, type() checks the text against the keyboard layout and pastes the whole of it if a
 * character has no key. The consent token is read before devices are selected and saved again once
 * the session has started.
 */
#include "platform/wayland/remote_desktop.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <thread>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/base/bounded_read.h"
#include "core/base/kept_file.h"
#include "core/base/log.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/ei.h"
#include "platform/wayland/keymap.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/portal_clipboard.h"
#include "platform/wayland/seat_keymap.h"
#include "platform/wayland/virtual_keyboard.h"

namespace talvix::platform {
namespace {

constexpr const char* REMOTE_DESKTOP_INTERFACE = "org.freedesktop.portal.RemoteDesktop";
constexpr unsigned DEVICE_KEYBOARD = 1;
constexpr unsigned PERSIST_UNTIL_REVOKED = 2;
constexpr std::int32_t KEYSYM_SHIFT_L = 0xffe1;
constexpr std::int32_t KEYSYM_CONTROL_L = 0xffe3;
constexpr unsigned KEY_PRESSED = 1;
constexpr unsigned KEY_RELEASED = 0;
constexpr unsigned FIRST_VERSION_WITH_EIS = 2;
// A consent token is a few dozen characters.
constexpr std::uintmax_t TOKEN_MAX_BYTES = 4096;

auto wayland_remote_desktop_logger() { return log::get("talvix.platform.wayland"); }

// Every failure gives an empty string, on which select_devices leaves out restore_token and the
// desktop asks the user as if for the first time.
QString read_token() {
  const std::filesystem::path path = remote_desktop_token_path().toStdString();
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return {};
  try {
    return QString::fromStdString(bounded_read::read(path, TOKEN_MAX_BYTES)).trimmed();
  } catch (const bounded_read::Refused& e) {
    // Without it the desktop asks for consent once more; its place must be free for the new one.
    wayland_remote_desktop_logger()->warn("Remote-desktop consent token unusable ({}); {}", e.what(), kept_file::set_aside_for_warning(path));
  } catch (const std::exception& e) {
    wayland_remote_desktop_logger()->warn("Cannot read the remote-desktop consent token: {}", e.what());
  }
  return {};
}

void save_token(const QString& token) {
  const QString path = remote_desktop_token_path();
  QDir().mkpath(QFileInfo(path).path());
  // The text goes to a temporary file that replaces the old token only in commit(), so a failed
  // write leaves the earlier token whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  // Set before the token is written, so that its bytes are at no moment in a file with wider
  // permissions.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(token.toUtf8());
  if (!file.commit()) wayland_remote_desktop_logger()->warn("Cannot save the remote-desktop consent token to {}", path.toStdString());
}

// portal_request puts "error" in the results when the call itself is refused. A Response signal
// without that entry is described by its code, for example "response 2".
QString error_text(const QVariantMap& results, unsigned response) {
  return results.value("error", QString("response %1").arg(response)).toString();
}

// The session's steps, one after the other on the portal thread; the promise gets the session
// or the reason there is none.
struct Start {
  QDBusConnection bus;
  QObject* context;
  std::promise<StartedSession> result;
  StartedSession session;

  // A promise takes one outcome, and a second one throws, so each step returns right after calling
  // this.
  void fail(std::exception_ptr error) { result.set_exception(std::move(error)); }

  // Each step hands `self` on to its callback. That keeps the Start alive until the last answer is
  // in, even if start_session has stopped waiting, and lets a late answer settle a promise nobody
  // reads any more.
  void create(std::shared_ptr<Start> self) {
    // A missing portal gets an exception type of its own, RemoteDesktopUnavailable, so that a
    // caller can tell it from a user or a desktop that refuses.
    if (portal_interface_version(bus, REMOTE_DESKTOP_INTERFACE) == 0) {
      fail(std::make_exception_ptr(RemoteDesktopUnavailable("the desktop offers no RemoteDesktop portal")));
      return;
    }
    portal_request(bus, context, REMOTE_DESKTOP_INTERFACE, "CreateSession", {}, {{"session_handle_token", portal_token()}},
                   [self](unsigned response, const QVariantMap& results) {
                     self->session.handle = results.value("session_handle").toString();
                     if (response != PORTAL_SUCCESS || self->session.handle.isEmpty()) {
                       self->fail(std::make_exception_ptr(std::runtime_error(
                           "the RemoteDesktop portal made no session: " + error_text(results, response).toStdString())));
                       return;
                     }
                     self->select_devices(self);
                   });
  }

  void select_devices(std::shared_ptr<Start> self) {
    QVariantMap options{{"types", DEVICE_KEYBOARD}, {"persist_mode", PERSIST_UNTIL_REVOKED}};
    if (const QString token = read_token(); !token.isEmpty()) options.insert("restore_token", token);
    portal_request(bus, context, REMOTE_DESKTOP_INTERFACE, "SelectDevices", {QVariant::fromValue(QDBusObjectPath(session.handle))},
                   options, [self](unsigned response, const QVariantMap& results) {
                     if (response != PORTAL_SUCCESS) {
                       self->fail(std::make_exception_ptr(
                           RemoteDesktopRefused("no keyboard: " + error_text(results, response).toStdString())));
                       return;
                     }
                     self->request_clipboard();
                     self->start(self);
                   });
  }

  // For pasting what the keyboard layout cannot type, where the desktop has no other clipboard
  // for programs; asked before the session starts, or never.
  void request_clipboard() {
    // Failing here is no reason to stop: the session then starts without a clipboard, and paste()
    // turns to data control.
    if (portal_interface_version(bus, PORTAL_CLIPBOARD_INTERFACE) == 0) return;
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, PORTAL_CLIPBOARD_INTERFACE,
                                                       "RequestClipboard");
    call << QVariant::fromValue(QDBusObjectPath(session.handle)) << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, PORTAL_CALL_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
      wayland_remote_desktop_logger()->debug("No clipboard in the keyboard session: {}", reply.errorMessage().toStdString());
  }

  void start(std::shared_ptr<Start> self) {
    portal_request(bus, context, REMOTE_DESKTOP_INTERFACE, "Start", {QVariant::fromValue(QDBusObjectPath(session.handle)), QString()}, {},
                   [self](unsigned response, const QVariantMap& results) {
                     if (response != PORTAL_SUCCESS) {
                       self->fail(std::make_exception_ptr(RemoteDesktopRefused(
                           response == PORTAL_CANCELLED ? std::string("the user declined keyboard access")
                                                        : "the session did not start: " +
                                                              error_text(results, response).toStdString())));
                       return;
                     }
                     // `devices` is a bit mask of what was granted. A value of 3 includes the
                     // keyboard (3 & 1 = 1), a value of 2 does not (2 & 1 = 0), and then the
                     // session is of no use here even though it started.
                     if (!(results.value("devices").toUInt() & DEVICE_KEYBOARD)) {
                       self->fail(std::make_exception_ptr(RemoteDesktopRefused("the session has no keyboard")));
                       return;
                     }
                     // A restore token is good for one use, so the one that comes with each start
                     // has to replace the stored one, or the next start would ask the user again.
                     if (const QString token = results.value("restore_token").toString(); !token.isEmpty()) save_token(token);
                     self->session.clipboard = results.value("clipboard_enabled").toBool();
                     // The last step, since it wakes start_session: the handle and the clipboard
                     // flag must be filled in by now.
                     self->result.set_value(self->session);
                   });
  }
};

}  // namespace

QString remote_desktop_token_path() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Talvix/remote-desktop-token";
}

RemoteDesktopKeyboard::RemoteDesktopKeyboard()
    : thread_(std::make_unique<PortalThread>("remote-desktop")), seat_keymap_(std::make_unique<SeatKeymap>()) {}

// The order matters. The keyboard connection and the clipboard belong to the session, so they go
// before it is closed, and the clipboard's destructor needs the portal thread still running. The
// Close message is sent without waiting for an answer. If no session was ever opened, there is
// nothing to close.
RemoteDesktopKeyboard::~RemoteDesktopKeyboard() {
  ei_.reset();
  portal_clipboard_.reset();
  if (!session_.isEmpty()) {
    QDBusConnection::sessionBus().send(
        QDBusMessage::createMethodCall(PORTAL_SERVICE, session_, "org.freedesktop.portal.Session", "Close"));
  }
}

// Blocks the caller until the user has answered or CONSENT_WAIT_SECS have passed, so it must not
// be called on the portal thread, which has to carry out the steps meanwhile. An exception passed
// to Start::fail comes out of get() here, on the caller's thread.
StartedSession RemoteDesktopKeyboard::start_session() {
  auto start = std::make_shared<Start>(Start{QDBusConnection::sessionBus(), thread_->context(), {}, {}});
  std::future<StartedSession> session = start->result.get_future();
  thread_->post([start] { start->create(start); });
  if (session.wait_for(std::chrono::seconds(CONSENT_WAIT_SECS)) != std::future_status::ready)
    throw RemoteDesktopRefused("nobody answered the desktop's keyboard-access dialog");
  return session.get();
}

// After ConnectToEIS the portal takes no keysyms any more: a connection that then fails to give a
// keyboard leaves this session without one.
void RemoteDesktopKeyboard::connect_to_eis() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  // Returning with ei_ unset makes type() fall back on keysyms. That is right for a portal too old
  // to offer EIS, and for one that answers the call below with an error.
  if (portal_interface_version(bus, REMOTE_DESKTOP_INTERFACE) < FIRST_VERSION_WITH_EIS) return;
  QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP_INTERFACE, "ConnectToEIS");
  call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap();
  const QDBusMessage reply = bus.call(call, QDBus::Block, PORTAL_CALL_TIMEOUT_MS);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    wayland_remote_desktop_logger()->debug("No EIS connection from the portal: {}", reply.errorMessage().toStdString());
    return;
  }
  // Duplicated because the reply closes its own descriptor when it is destroyed, while the
  // connection has to last as long as the keyboard.
  const int fd = ::dup(reply.arguments().first().value<QDBusUnixFileDescriptor>().fileDescriptor());
  if (fd < 0) throw RemoteDesktopRefused("the portal's EIS connection cannot be used");
  try {
    ei_ = std::make_unique<EiKeyboard>(fd);
  } catch (const std::runtime_error& e) {
    throw RemoteDesktopRefused(e.what());
  }
  wayland_remote_desktop_logger()->debug("Typing through libei on the portal's EIS connection");
}

void RemoteDesktopKeyboard::type(const std::string& text) {
  if (session_.isEmpty()) {
    const StartedSession started = start_session();
    // Set before the two steps below, which both need the handle. When start_session throws,
    // session_ is still empty, so the next text tries to open a session again.
    session_ = started.handle;
    if (started.clipboard) portal_clipboard_ = std::make_unique<PortalClipboard>(session_, *thread_);
    connect_to_eis();
  }
  // The whole text is checked before the first key goes out, so it is either typed or pasted, not
  // half of each. With "a€" on a layout without the euro sign, "a" passes, U+20AC has no stroke,
  // and both characters are pasted. Without a readable layout the check is skipped and the text is
  // typed.
  if (const auto keys = layout()) {
    for (const char32_t character : QString::fromStdString(text).toUcs4()) {
      // Characters without a keysym, such as U+0007, are left out of typing anyway, so they must
      // not force a paste.
      if (keysym_of(character) == 0 || keys->stroke_for(character)) continue;
      paste(text, "no key of the keyboard layout types U+" + QString::number(character, 16).toUpper().toStdString());
      return;
    }
  }
  if (ei_) ei_->type(text);
  else type_keysyms(text);
}

// The layout has to be the one the keys will go through, so a libei connection answers for itself
// and the seat's keymap is used only for keysyms. It is asked for again with each text rather than
// kept here. No result means "unknown", which type() does not treat as a reason to paste.
std::optional<KeyboardLayout> RemoteDesktopKeyboard::layout() {
  if (ei_) return ei_->layout();
  // Keysyms go through the compositor's own layout, which its clients are given too.
  const auto keymap = seat_keymap_->current();
  if (!keymap) return std::nullopt;
  try {
    return KeyboardLayout(*keymap);
  } catch (const std::runtime_error& e) {
    wayland_remote_desktop_logger()->debug("The desktop's keyboard layout cannot be read: {}", e.what());
    return std::nullopt;
  }
}

// `reason` says which character forced the paste. It goes to the log, or into NotOnLayout when
// there is no clipboard either, so that the error names the character and not just the clipboard.
void RemoteDesktopKeyboard::paste(const std::string& text, const std::string& reason) {
  // The session's own clipboard where the desktop gave it one, else data control.
  Clipboard* clipboard = portal_clipboard_.get();
  try {
    // Fetched only when the portal gave no clipboard. The pointer does not own what it points to
    // in either case.
    if (!clipboard) clipboard = &kept_data_control_clipboard();
  } catch (const ClipboardUnavailable& e) {
    throw NotOnLayout(reason + ", and there is no clipboard to paste it through: " + e.what());
  }
  wayland_remote_desktop_logger()->debug("Pasting instead of typing: {}", reason);
  paste_through(*clipboard, text, [this] { press_paste_chord(); });
}

void RemoteDesktopKeyboard::press_paste_chord() {
  if (ei_) {
    ei_->press_paste_chord();
    return;
  }
  // Ctrl+Shift+V, with the modifiers released in the reverse order of their pressing. The keysym
  // of "v" is its character code, 0x76, as for other Latin-1 characters.
  send_keysyms({{KEYSYM_CONTROL_L, KEY_PRESSED}, {KEYSYM_SHIFT_L, KEY_PRESSED}, {'v', KEY_PRESSED}, {'v', KEY_RELEASED},
                {KEYSYM_SHIFT_L, KEY_RELEASED}, {KEYSYM_CONTROL_L, KEY_RELEASED}});
}

// Gives a press and a release for each character, with no modifiers: "é" becomes 0xe9 down and up,
// "€" becomes 0x10020ac down and up. Finding the key and level for a keysym is left to the
// desktop.
void RemoteDesktopKeyboard::type_keysyms(const std::string& text) {
  std::vector<std::pair<std::int32_t, unsigned>> keys;
  for (const char32_t character : QString::fromStdString(text).toUcs4()) {
    const auto keysym = static_cast<std::int32_t>(keysym_of(character));
    // Zero stands for a control character that nothing types, so it is dropped and not sent as a
    // key.
    if (keysym == 0) continue;
    keys.emplace_back(keysym, KEY_PRESSED);
    keys.emplace_back(keysym, KEY_RELEASED);
  }
  send_keysyms(keys);
}

void RemoteDesktopKeyboard::send_keysyms(const std::vector<std::pair<std::int32_t, unsigned>>& keys) {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  // Each key waits for the portal's answer to the one before: xdg-desktop-portal (1.16 at least)
  // handles the calls that reach it together on threads of their own and passes them on in any
  // order, which scrambles the text and can leave Shift held.
  auto key = [&](std::int32_t keysym, unsigned state) {
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP_INTERFACE, "NotifyKeyboardKeysym");
    // The C++ types set the D-Bus signature: the portal expects a signed 32-bit keysym and an
    // unsigned state, hence std::int32_t and unsigned all the way from the constants to here.
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap() << keysym << state;
    const QDBusMessage reply = bus.call(call, QDBus::Block, PORTAL_CALL_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
      throw std::runtime_error("the RemoteDesktop portal did not take a key: " + reply.errorMessage().toStdString());
  };
  // A fresh device: a modifier tap wakes the application up before the first character.
  key(KEYSYM_SHIFT_L, KEY_PRESSED);
  key(KEYSYM_SHIFT_L, KEY_RELEASED);
  // The pause comes after the tap and before the first real key, giving the application time to
  // take in the new keyboard. It is spent once per call, for a paste chord as well as for a text.
  std::this_thread::sleep_for(std::chrono::milliseconds(NEW_KEYBOARD_SETTLE_MS));
  for (const auto& [keysym, state] : keys) key(keysym, state);
}

}  // namespace talvix::platform
