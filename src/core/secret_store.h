#pragma once
// Secrets (the Groq API key) live in the system's secret store (Secret Service, Keychain,
// Credential Manager) rather than in a plain file.

#include <optional>
#include <string>

namespace talvix {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored value ("" when there is none), or no value when the store cannot be used.
  virtual std::optional<std::string> read(const std::string& name) = 0;
  // Stores the value (an empty value removes the entry); false when the store cannot be used.
  virtual bool write(const std::string& name, const std::string& value) = 0;
};

// The platform's secret store through QtKeychain. Needs a Qt application object.
SecretStore& system_secret_store();

}  // namespace talvix
