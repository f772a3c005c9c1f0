// The terminal application's reply to a delegated transcript. The hand-off treats every
// exception as a failed hand-off.
#include <exception>
#include <string>

#include "core/services/terminal_client.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvix::terminal_client::TerminalLaunchResult result;
  try {
    talvix::terminal_client::_read_delegate_reply(std::string(talvix::fuzz::text(data, size)), result);
  } catch (const std::exception&) {
  }
  return 0;
}
