#include "ui/web_address.h"

#include <QDesktopServices>
#include <QUrl>

#include "core/services/updater.h"

namespace talvix::ui {

bool open_web_address(const std::string& address) {
  if (!updater::_is_valid_download_url(address)) return false;
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

}  // namespace talvix::ui
