#include <bitset>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "core/log.h"
#include "platlib/injection_thread.h"
#include "platlib/linux.h"
#include "platlib/linux_display.h"
#include "platlib/linux_keymap.h"
#include "platlib/own_input.h"
#include "platlib/ui_thread.h"

namespace talvix::platlib {
namespace {

using namespace std::chrono_literals;

constexpr int XDOTOOL_TIMEOUT_MS = 5000;

auto logger() { return log::get("talvix.platlib.linux"); }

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

// What in `text` xdotool would garble, if anything. It types a character that no key carries by
// remapping a spare key for an instant, and an application that reads that key a moment later
// finds the next mapping (letters vanish or change); a line break it sends as Linefeed, which
// most applications ignore. Without a display xdotool is left to fail and say why.
std::optional<std::string> garbled_by_xdotool(const std::string& text) {
  try {
    const DisplayPtr display = open_x_display();
    const KeyboardMap keyboard(display.get());
    for (const char32_t character : QString::fromStdString(text).toUcs4()) {
      if (character == '\n') return std::string("a line break");
      if (!keyboard.types_directly(character))
        return to_string(KeyId::of_character(character)) + ", which no key of the keyboard types";
    }
  } catch (const std::runtime_error&) {
  }
  return std::nullopt;
}

// True when xdotool typed the text; false (after a warning when it was tried) when the
// clipboard must do it.
bool type_with_xdotool(const std::string& text) {
  const QString program = QStandardPaths::findExecutable("xdotool");
  if (program.isEmpty()) return false;
  if (const auto garbled = garbled_by_xdotool(text)) {
    logger()->debug("Pasting instead of typing: xdotool would garble {}", *garbled);
    return false;
  }
  try {
    run_xdotool(program, text);
    return true;
  } catch (const std::exception& e) {
    logger()->warn("xdotool injection failed: {} — falling back to clipboard", e.what());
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

void set_clipboard_text(const std::string& text) {
  QClipboard& board = clipboard();
  run_on_ui_thread([&] { board.setText(QString::fromStdString(text)); });
}

// Ctrl+Shift+V pastes in terminals as well as in most other applications.
void send_paste_chord() {
  const OwnInputScope own_keys;
  const DisplayPtr display = open_x_display();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    throw std::runtime_error("the X server has no XTEST extension to press keys with");
  const KeyCode ctrl = XKeysymToKeycode(display.get(), XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(display.get(), XK_Shift_L);
  const KeyCode v = XKeysymToKeycode(display.get(), XK_v);
  if (!ctrl || !shift || !v) throw std::runtime_error("the keyboard mapping lacks Ctrl, Shift or V");
  // A modifier the user holds (the push-to-talk hotkey, say) is left as it is: pressing it again
  // changes nothing, and letting it go afterwards would end the user's hold.
  const std::bitset<256> held = held_key_codes(display.get());
  std::vector<std::pair<KeyCode, Bool>> chord = {{v, True}, {v, False}};
  for (const KeyCode modifier : {shift, ctrl}) {
    if (held.test(modifier)) continue;
    chord.insert(chord.begin(), {modifier, True});
    chord.emplace_back(modifier, False);
  }
  for (const auto& [code, down] : chord) XTestFakeKeyEvent(display.get(), code, down, CurrentTime);
  XSync(display.get(), False);
}

void paste_through_clipboard(const std::string& text) {
  std::string previous;
  try {
    previous = clipboard_text();
  } catch (const std::exception&) {
    // Unreadable: the clipboard is left empty afterwards.
  }
  try {
    set_clipboard_text(text);
    std::this_thread::sleep_for(50ms);
    send_paste_chord();
    std::this_thread::sleep_for(100ms);
  } catch (const std::exception& e) {
    logger()->warn("Clipboard injection failed: {}", e.what());
  }
  try {
    set_clipboard_text(previous);
  } catch (const std::exception&) {
    // Nothing more can be done; the paste itself already happened or was reported.
  }
}

}  // namespace

void inject_on_x11(const std::string& text) {
  if (!type_with_xdotool(text)) paste_through_clipboard(text);
}

void LinuxTextInjector::inject(const std::string& text) {
  if (text.empty()) return;
  run_injection([text] { inject_on_x11(text); });
}

}  // namespace talvix::platlib
