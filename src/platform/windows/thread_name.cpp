/*
 * Looks up SetThreadDescription in kernel32.dll once, on the first call, and keeps the pointer;
 * where it is missing, each call does nothing.
 */
#include "platform/windows/thread_name.h"

#include <windows.h>

namespace talvix::platform::win32 {

void name_this_thread(const wchar_t* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), name);
}

}  // namespace talvix::platform::win32
