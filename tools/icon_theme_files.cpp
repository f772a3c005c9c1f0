// Renders the program's mark into an icon theme's layout, for the desktop's menus:
//   talvix_icon_theme_files OUTPUT_DIR
// writes OUTPUT_DIR/<size>x<size>/apps/talvix.png for each usual size.

#include <cstdio>
#include <filesystem>

#include "ui/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: talvix_icon_theme_files OUTPUT_DIR\n");
    return 2;
  }
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const auto dir = std::filesystem::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::filesystem::create_directories(dir);
    const auto file = dir / "talvix.png";
    if (!talvix::ui::app_mark(size).save(QString::fromStdString(file.string()), "PNG")) {
      std::fprintf(stderr, "talvix_icon_theme_files: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
