// The application dictated into by the end-to-end tests: one window with one text field that
// takes the keyboard focus. It writes the field's text to TEXT_FILE after every change and
// appends a line "in" or "out" to FOCUS_FILE whenever the field gains or loses the focus, and a
// line to KEYS_FILE for every key press it receives, as the key sequence it makes.
//
//   x11_text_target TEXT_FILE FOCUS_FILE KEYS_FILE

#include <QApplication>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QShortcut>

namespace {

void write_file(const QString& path, const QString& text) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(text.toUtf8());
    file.commit();
  }
}

void append_line(const QString& path, const char* line) {
  QFile file(path);
  if (file.open(QIODevice::Append)) {
    file.write(line);
    file.write("\n");
  }
}

class Field : public QPlainTextEdit {
 public:
  Field(QString focus_file, QString keys_file) : focus_file_(std::move(focus_file)), keys_file_(std::move(keys_file)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    append_line(keys_file_, QKeySequence(event->keyCombination()).toString().toUtf8().constData());
    QPlainTextEdit::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QPlainTextEdit::focusInEvent(event);
    append_line(focus_file_, "in");
  }
  void focusOutEvent(QFocusEvent* event) override {
    QPlainTextEdit::focusOutEvent(event);
    append_line(focus_file_, "out");
  }

 private:
  QString focus_file_;
  QString keys_file_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 4) return 2;
  const QString text_file = QString::fromLocal8Bit(argv[1]);
  Field field{QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])};
  QObject::connect(&field, &QPlainTextEdit::textChanged, [&] { write_file(text_file, field.toPlainText()); });
  // Terminals paste with Ctrl+Shift+V; so does this field.
  QShortcut paste(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), &field, [&] { field.paste(); });
  field.setWindowTitle("Talvix test target");
  field.setGeometry(20, 20, 500, 300);
  field.show();
  field.activateWindow();
  return application.exec();
}
