#pragma once
// Names the calling thread for debuggers and crash reports (SetThreadDescription, Windows 10
// 1607 and later; looked up at run time, so older systems and toolchains simply skip it).

namespace talvix::platform::win32 {

void name_this_thread(const wchar_t* name);

}  // namespace talvix::platform::win32
