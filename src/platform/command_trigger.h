#pragma once
// The hotkey as commands: where the desktop gives applications no global hotkey, the user binds
// a key in the compositor to `talvix --toggle` (or `--press` and `--release` for push-to-talk),
// and the running instance receives the command. A hotkey listener that takes commands
// subscribes here; the part that receives them hands them over.

#include <functional>
#include <optional>
#include <string_view>

namespace talvix::platform {

enum class TriggerCommand { Toggle, Press, Release };

// "toggle", "press" or "release"; nothing for any other word.
std::optional<TriggerCommand> parse_trigger_command(std::string_view word);

// Hands `command` to the subscribed listener and returns whether there was one. Any thread.
bool deliver_trigger_command(TriggerCommand command);

// While it lives, delivered commands go to `on_command` (one subscription at a time: a newer one
// replaces an older). `on_command` must be quick; it runs on the delivering thread. No call
// runs after the destructor returns.
class TriggerSubscription {
 public:
  explicit TriggerSubscription(std::function<void(TriggerCommand)> on_command);
  ~TriggerSubscription();
  TriggerSubscription(const TriggerSubscription&) = delete;
  TriggerSubscription& operator=(const TriggerSubscription&) = delete;

 private:
  friend bool deliver_trigger_command(TriggerCommand command);
  std::function<void(TriggerCommand)> on_command_;
};

}  // namespace talvix::platform
