#include "platform/freedesktop/autostart.h"

#include <gtest/gtest.h>

namespace talvix {
namespace {

// The Exec line must start the program from any path the desktop may meet: plain, with
// blanks, or with characters the desktop's command-line rules reserve.
TEST(AutostartEntryTest, ExecNamesTheProgramWhateverItsPath) {
  struct Case {
    const char* program;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/talvix", "Exec=/usr/bin/talvix\n"},
      {"/home/a b/talvix", "Exec=\"/home/a b/talvix\"\n"},
      {"/opt/$x`y\"/talvix", "Exec=\"/opt/\\\\$x\\\\`y\\\\\"/talvix\"\n"},
      {"/opt/back\\slash/talvix", "Exec=\"/opt/back\\\\\\\\slash/talvix\"\n"},
      {"/opt/100%/talvix", "Exec=/opt/100%%/talvix\n"},
  };
  for (const auto& c : cases) {
    const std::string entry = autostart::entry_text(c.program);
    EXPECT_NE(entry.find(c.exec), std::string::npos) << c.program << "\n" << entry;
    EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << entry;
  }
}

}  // namespace
}  // namespace talvix
