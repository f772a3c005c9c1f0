/*
 * Reads and writes the application's QClipboard by handing each access to the UI thread, after
 * checking on the calling thread that a GUI application object exists.
 */
#include "platform/macos/clipboard.h"

#include <stdexcept>

#include <QClipboard>
#include <QGuiApplication>

#include "platform/ui_thread.h"

namespace talvix::platform {
namespace {

class QtTextClipboard final : public TextClipboard {
 public:
  std::string text() override {
    QClipboard& board = clipboard();
    std::string text;
    // Capturing locals by reference relies on the call returning only after the UI thread has run
    // the lambda.
    run_on_ui_thread([&] { text = board.text().toStdString(); });
    return text;
  }

  void set_text(const std::string& text) override {
    QClipboard& board = clipboard();
    run_on_ui_thread([&] { board.setText(QString::fromStdString(text)); });
  }

 private:
  // Asked before the UI thread is: without a GUI application object nobody would answer.
  static QClipboard& clipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      throw std::runtime_error("no clipboard: the program has no GUI application object");
    return *QGuiApplication::clipboard();
  }
};

}  // namespace

std::shared_ptr<TextClipboard> qt_text_clipboard() { return std::make_shared<QtTextClipboard>(); }

}  // namespace talvix::platform
