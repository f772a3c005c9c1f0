/*
 * Passes each hotkey command to the newest subscription on record, with one mutex guarding
 * delivery, registration and removal.
 */
#include "platform/command_trigger.h"

#include <mutex>

namespace talvix::platform {
namespace {

// Held while a command is handed over, so that a subscription never ends during its call.
std::mutex subscription_mutex;
TriggerSubscription* subscribed = nullptr;

}  // namespace

std::optional<TriggerCommand> parse_trigger_command(std::string_view word) {
  if (word == "toggle") return TriggerCommand::Toggle;
  if (word == "press") return TriggerCommand::Press;
  if (word == "release") return TriggerCommand::Release;
  return std::nullopt;
}

bool deliver_trigger_command(TriggerCommand command) {
  std::lock_guard lock(subscription_mutex);
  if (!subscribed) return false;
  // Runs with the mutex held, so a callback that delivers another command or ends a subscription
  // on this thread would lock it twice.
  subscribed->on_command_(command);
  return true;
}

TriggerSubscription::TriggerSubscription(std::function<void(TriggerCommand)> on_command)
    : on_command_(std::move(on_command)) {
  std::lock_guard lock(subscription_mutex);
  subscribed = this;
}

TriggerSubscription::~TriggerSubscription() {
  std::lock_guard lock(subscription_mutex);
  // A newer subscription may have taken the place; clearing it here would cut that one off.
  if (subscribed == this) subscribed = nullptr;
}

}  // namespace talvix::platform
