#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "core/base/log.h"
#include "platform/dictation_spacing.h"
#include "platform/hotkey_release.h"
#include "platform/injection_thread.h"
#include "platform/ui_thread.h"
#include "platform/x11/display.h"
#include "platform/x11/key_grab.h"
#include "platform/x11/keymap.h"
#include "platform/x11/own_input.h"
#include "platform/x11/platform.h"

namespace talvix::platform {
namespace {

using namespace std::chrono_literals;

constexpr int XDOTOOL_TIMEOUT_MS = 5000;
// How long the pasted text stays on the clipboard waiting for the application to ask for it.
constexpr std::chrono::milliseconds PASTE_REQUEST_BOUND{5000};

auto x11_text_injector_logger() { return log::get("talvix.platform.x11"); }

// Runs xdotool with the text as one argument (no shell) and waits for it. Throws
// std::runtime_error when it cannot start, fails or runs out of time (it is then killed).
void run_xdotool(const QString& program, const std::string& text) {
  const OwnInputScope own_keys;
  QProcess process;
  process.setProgram(program);
  // "--" ends the options, so a text that begins with "-" is typed as it is.
  process.setArguments({"type", "--clearmodifiers", "--delay", "0", "--", QString::fromStdString(text)});
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::MergedChannels);
  const QDeadlineTimer deadline(XDOTOOL_TIMEOUT_MS);
  process.start();
  if (!process.waitForStarted(static_cast<int>(deadline.remainingTime())))
    throw std::runtime_error("cannot start xdotool: " + process.errorString().toStdString());
  if (!process.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
    process.kill();
    process.waitForFinished();
    throw std::runtime_error("xdotool did not finish within 5 s and was ended");
  }
  if (process.exitStatus() != QProcess::NormalExit) throw std::runtime_error("xdotool crashed");
  if (process.exitCode() != 0) {
    const std::string output = QString::fromLocal8Bit(process.readAll()).trimmed().toStdString();
    throw std::runtime_error("xdotool exited with status " + std::to_string(process.exitCode()) +
                             (output.empty() ? "" : ": " + output));
  }
}

// This injection's connection to the X server and its keyboard mapping; none without a display
// (xdotool is then left to fail and say why).
struct X11Session {
  DisplayPtr display;
  KeyboardMap keyboard;
};

std::optional<X11Session> connect_to_x11() {
  try {
    DisplayPtr display = open_x_display();
    KeyboardMap keyboard(display.get());
    return X11Session{std::move(display), keyboard};
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// The keys the server holds down now, as the hook names them. Until the hotkey's grab has let
// go of its key, a key typed now would go to the grab: the hotkey counts as held.
KeySet keys_held(const X11Session& x11) {
  const std::bitset<256> held = held_key_codes(x11.display.get());
  KeySet keys = XKeyGrab::holding_key() ? published_hotkey_keys() : KeySet{};
  for (unsigned code = 0; code < held.size(); ++code) {
    if (!held.test(code)) continue;
    if (const auto& key = x11.keyboard.key_of_code(code)) keys.insert(*key);
  }
  return keys;
}

// Keys that put a character into a field or take one out, unlike modifiers, function keys and
// arrows.
bool edits_text(KeyId key) {
  switch (key.key) {
    case Key::Character:
    case Key::Space:
    case Key::Enter:
    case Key::Tab:
    case Key::Backspace:
    case Key::Delete: return true;
    default: return false;
  }
}

FocusedWindow focused_window(const X11Session& x11) {
  Window focus = None;
  int revert_to = 0;
  XGetInputFocus(x11.display.get(), &focus, &revert_to);
  return focus == None || focus == PointerRoot ? 0 : static_cast<FocusedWindow>(focus);
}

// What in `text` xdotool would garble, if anything. It types a character that no key carries by
// remapping a spare key for an instant, and an application that reads that key a moment later
// finds the next mapping (letters vanish or change); a line break it sends as Linefeed, which
// most applications ignore.
std::optional<std::string> garbled_by_xdotool(const KeyboardMap& keyboard, const std::string& text) {
  for (const char32_t character : QString::fromStdString(text).toUcs4()) {
    if (character == '\n') return std::string("a line break");
    if (!keyboard.types_directly(character))
      return to_string(KeyId::of_character(character)) + ", which no key of the keyboard types";
  }
  return std::nullopt;
}

// True when xdotool typed the text; false (after a warning when it was tried) when the
// clipboard must do it.
bool type_with_xdotool(const std::optional<X11Session>& x11, const std::string& text) {
  const QString program = QStandardPaths::findExecutable("xdotool");
  if (program.isEmpty()) return false;
  if (const auto garbled = x11 ? garbled_by_xdotool(x11->keyboard, text) : std::nullopt) {
    x11_text_injector_logger()->debug("Pasting instead of typing: xdotool would garble {}", *garbled);
    return false;
  }
  try {
    run_xdotool(program, text);
    return true;
  } catch (const std::exception& e) {
    x11_text_injector_logger()->warn("xdotool injection failed: {} — falling back to clipboard", e.what());
    return false;
  }
}

// Asked before the UI thread is: without a GUI application object nobody would answer.
QClipboard& clipboard() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw std::runtime_error("no clipboard: the program has no GUI application object");
  return *QGuiApplication::clipboard();
}

std::string clipboard_text() {
  QClipboard& board = clipboard();
  std::string text;
  run_on_ui_thread([&] { text = board.text().toStdString(); });
  return text;
}

// Text on the clipboard that counts the applications that asked for it.
class CountedText final : public QMimeData {
 public:
  explicit CountedText(std::shared_ptr<std::atomic<int>> requests) : requests_(std::move(requests)) {}

 protected:
  QVariant retrieveData(const QString& mime_type, QMetaType type) const override {
    ++*requests_;
    return QMimeData::retrieveData(mime_type, type);
  }

 private:
  std::shared_ptr<std::atomic<int>> requests_;
};

// Returns the count of the requests for the text, which the UI thread serves.
std::shared_ptr<std::atomic<int>> set_clipboard_text(const std::string& text) {
  QClipboard& board = clipboard();
  auto requests = std::make_shared<std::atomic<int>>(0);
  run_on_ui_thread([&] {
    auto* data = new CountedText(requests);
    data->setText(QString::fromStdString(text));
    board.setMimeData(data);
  });
  return requests;
}

// Ctrl+Shift+V pastes in terminals as well as in most other applications.
void send_paste_chord(const X11Session& x11) {
  const OwnInputScope own_keys;
  Display* display = x11.display.get();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    throw std::runtime_error("the X server has no XTEST extension to press keys with");
  const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  if (!ctrl || !shift || !v) throw std::runtime_error("the keyboard mapping lacks Ctrl, Shift or V");
  // A Ctrl or Shift the user holds (the push-to-talk hotkey, say) is left as it is: pressing it
  // again changes nothing, and letting it go afterwards would end the user's hold. Any other
  // modifier held (the Alt of Ctrl+Alt+K) would change the chord: it is let go for the chord and
  // pressed again after it.
  const std::bitset<256> held = held_key_codes(display);
  std::vector<std::pair<KeyCode, Bool>> chord = {{v, True}, {v, False}};
  for (const KeyCode modifier : {shift, ctrl}) {
    if (held.test(modifier)) continue;
    chord.insert(chord.begin(), {modifier, True});
    chord.emplace_back(modifier, False);
  }
  for (unsigned code = 0; code < held.size(); ++code) {
    const auto& key = x11.keyboard.key_of_code(code);
    if (!held.test(code) || !key || !is_modifier(*key)) continue;
    const Key generic = _normalize_key(*key).key;
    if (generic == Key::Ctrl || generic == Key::Shift) continue;
    chord.insert(chord.begin(), {static_cast<KeyCode>(code), False});
    chord.emplace_back(static_cast<KeyCode>(code), True);
  }
  for (const auto& [code, down] : chord) XTestFakeKeyEvent(display, code, down, CurrentTime);
  XSync(display, False);
}

void paste_through_clipboard(const std::optional<X11Session>& x11, const std::string& text) {
  std::string previous;
  try {
    previous = clipboard_text();
  } catch (const std::exception&) {
    // Unreadable: the clipboard is left empty afterwards.
  }
  try {
    const auto requests = set_clipboard_text(text);
    std::this_thread::sleep_for(50ms);
    if (!x11) throw std::runtime_error("no X display to press keys on");
    // A clipboard manager takes its copy as soon as the text is set; what counts is the request
    // the paste makes. On a busy machine it may come late, and the text put back before it would
    // be what gets pasted.
    const int before_paste = requests->load();
    send_paste_chord(*x11);
    const QDeadlineTimer bound(PASTE_REQUEST_BOUND);
    while (requests->load() == before_paste && !bound.hasExpired()) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
  } catch (const std::exception& e) {
    x11_text_injector_logger()->warn("Clipboard injection failed: {}", e.what());
  }
  try {
    set_clipboard_text(previous);
  } catch (const std::exception&) {
    // Nothing more can be done; the paste itself already happened or was reported.
  }
}

}  // namespace

void inject_on_x11(const std::string& text) {
  const std::optional<X11Session> x11 = connect_to_x11();
  const KeySet held = x11 ? wait_for_hotkey_release([&] { return keys_held(*x11); }) : KeySet{};
  if (!held.empty())
    x11_text_injector_logger()->info("Hotkey keys {} still held after {} ms — typing anyway, without them", to_string(held),
                   HOTKEY_RELEASE_BOUND.count());
  const std::string typed = dictation_spacing().spaced(x11 ? focused_window(*x11) : 0, text);
  // A held key that types (the blank of Ctrl+Shift+Space) would swallow or double its own
  // character in the text; the paste chord does not use it.
  if (std::any_of(held.begin(), held.end(), edits_text) || !type_with_xdotool(x11, typed))
    paste_through_clipboard(x11, typed);
}

void LinuxTextInjector::inject(const std::string& text) {
  if (text.empty()) return;
  run_injection([text] { inject_on_x11(text); });
}

}  // namespace talvix::platform
