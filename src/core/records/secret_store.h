#pragma once
// Secrets (the Groq API key) live in the system's secret store (Secret Service, Keychain,
// Credential Manager) rather than in a plain file. A store may answer late or never: a locked
// keyring waits for its unlock prompt, a D-Bus service hangs or goes away with the session. So
// nobody waits for it: operations start on the secret-store thread and report by callback.

#include <functional>
#include <string>

namespace talvix {

class SecretStore {
 public:
  struct Answer {
    enum class Outcome {
      Done,         // `value` is what was read ("" when there is no entry) or written
      Unavailable,  // this system offers no secret store
      Failed,       // the store is there but refused or broke off
    };
    Outcome outcome = Outcome::Done;
    std::string value;
    std::string reason;  // why, when not Done
  };
  using OnAnswer = std::function<void(const Answer&)>;

  virtual ~SecretStore() = default;
  // Called on the secret-store thread; both return at once. `on_answer` runs at most once, on
  // any thread, and not at all when the store never answers. An empty value removes the entry.
  virtual void read(const std::string& name, OnAnswer on_answer) = 0;
  virtual void write(const std::string& name, const std::string& value, OnAnswer on_answer) = 0;
};

// Runs `work` on the secret-store thread: one thread per process, started on first use, with a
// Qt event loop for the store's jobs and for time limits. Needs the QCoreApplication.
void run_on_secret_store_thread(std::function<void()> work);

// The platform's secret store through QtKeychain.
SecretStore& system_secret_store();

}  // namespace talvix
