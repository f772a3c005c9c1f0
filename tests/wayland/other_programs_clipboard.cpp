/*
 * Runs the wl-clipboard tools as child processes with a five-second limit on each wait, so that
 * the clipboard contents really cross a process boundary.
 */
#include "other_programs_clipboard.h"

#include <stdexcept>

#include <QProcess>

namespace talvix::testing {

std::optional<std::string> paste_elsewhere(const char* type) {
  QProcess paste;
  paste.start("wl-paste", {"--no-newline", "--type", type});
  if (!paste.waitForFinished(5000) || paste.exitCode() != 0) return std::nullopt;
  return paste.readAllStandardOutput().toStdString();
}

void copy_elsewhere(const std::string& data, const char* type) {
  QProcess copy;
  copy.start("wl-copy", {"--type", type});
  copy.write(data.data(), static_cast<qint64>(data.size()));
  // wl-copy reads its input to the end, so without this it would keep waiting for more data until
  // the time limit.
  copy.closeWriteChannel();
  if (!copy.waitForFinished(5000) || copy.exitCode() != 0)
    throw std::runtime_error("wl-copy failed: " + copy.readAllStandardError().toStdString());
}

}  // namespace talvix::testing
