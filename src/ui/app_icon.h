#pragma once
// The program's mark: a white microphone on a rounded square in the default accent purple,
// drawn rather than loaded so that no image plug-in or file is needed to show it.

#include <QIcon>
#include <QImage>

namespace talvix::ui {

// The mark at the sizes window managers and the About tab ask for.
QIcon app_icon();

// The mark alone, `size` pixels square; the desktop's icon theme files are rendered from it.
QImage app_mark(int size);

}  // namespace talvix::ui
