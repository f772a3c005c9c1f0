#include "platform/macos/nonactivating_panel.h"

#include <stdexcept>

#import <AppKit/AppKit.h>

#include <QWidget>

namespace talvix::platform::mac {

void make_panel_non_activating(QWidget* window) {
  NSView* view = reinterpret_cast<NSView*>(window->winId());
  NSWindow* native = view.window;
  if (![native isKindOfClass:[NSPanel class]]) throw std::runtime_error("the widget's window is not a panel");
  native.styleMask |= NSWindowStyleMaskNonactivatingPanel;
}

}  // namespace talvix::platform::mac
