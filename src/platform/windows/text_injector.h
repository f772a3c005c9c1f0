#pragma once
// Puts a transcript into the foreground window on Windows, by the rules of injection.h.
// inject() blocks until the keys are sent and the user's clipboard text is back (about 150 ms
// when it pastes); calls from several threads run one after the other, since the clipboard
// belongs to the whole desktop.

#include <memory>
#include <string>

#include "platform/base.h"
#include "platform/windows/desktop.h"

namespace talvix::platform {

class WindowsTextInjector final : public TextInjector {
 public:
  WindowsTextInjector();
  explicit WindowsTextInjector(std::shared_ptr<win32::Desktop> desktop);

  void inject(const std::string& text) override;

 private:
  void paste(const std::wstring& text, win32::InjectionMethod method);

  std::shared_ptr<win32::Desktop> desktop_;
};

}  // namespace talvix::platform
