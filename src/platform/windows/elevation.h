#pragma once
// Administrator rights on Windows. Windows drops the keys an ordinary program sends to one that
// runs as administrator (an elevated PowerShell, cmd or git bash), so at every start without
// those rights the program offers to start again with them.

#include <string>
#include <vector>

namespace talvix::platform::win32 {

// True when this process runs with administrator rights (IsUserAnAdmin); false when not or
// when the call fails.
bool is_admin();

// The parameters of the elevated copy: "--verbose" when this one was started with "--verbose"
// or "-v" (`arguments` without the program's own path), otherwise none.
std::wstring elevation_parameters(const std::vector<std::wstring>& arguments);

// Starts this program again through the system's elevation prompt, with the same working
// directory. Reports nothing: a refused prompt is not this process's concern.
void elevate(const std::vector<std::wstring>& arguments);

// What the start-up offer needs from the system.
class ElevationPrompt {
 public:
  virtual ~ElevationPrompt() = default;
  virtual bool is_admin() = 0;
  // Shows the Yes/No question; true for Yes.
  virtual bool ask(const std::wstring& title, const std::wstring& message) = 0;
  virtual void elevate() = 0;
  // Ends this process at once with status 0, without any clean-up.
  [[noreturn]] virtual void exit_now() = 0;
};

inline constexpr wchar_t ELEVATION_TITLE[] = L"Talvix — Run as Administrator?";
inline constexpr wchar_t ELEVATION_MESSAGE[] =
    L"Elevate to Administrator?\n\nRequired to inject text into elevated terminals\n"
    L"(admin PowerShell, cmd, git bash, etc.).\n\nClick Yes for a UAC prompt, No to run without admin rights.";

// The offer, made before the configuration loads and before any window exists: when not an
// administrator, asks; on Yes starts the elevated copy and ends this process, whatever became
// of the prompt. Returns when the program goes on here.
void _check_elevation(ElevationPrompt& prompt);

// The offer on this system, with a message box; `arguments` as for elevation_parameters.
void _check_elevation(const std::vector<std::wstring>& arguments);

}  // namespace talvix::platform::win32
