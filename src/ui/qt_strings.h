#pragma once
// The core speaks UTF-8 std::string, Qt speaks QString.

#include <string>

#include <QString>

namespace talvix::ui {

inline QString qstr(const std::string& text) { return QString::fromStdString(text); }

}  // namespace talvix::ui
