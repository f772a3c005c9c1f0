#pragma once
// Where the Groq API key lives, config.json or the secret store, as a small state machine
// with no I/O. Its rules keep a key the user stored from being lost:
// - the store changes only when the user changed the key, or when a key that an older version
//   left in config.json moves into the store;
// - config.json holds a key only while the store is not known to hold it;
// - a read that fails or never comes leaves everything as it is.

#include <optional>
#include <string>

namespace talvix {

class KeyPlacement {
 public:
  // `file_key`: the key config.json held ("" for none); `record_key`: the key the loaded
  // record holds (the file's, or GROQ_API_KEY's).
  KeyPlacement(std::string file_key, std::string record_key);

  // The store answered a read with `value`. Returns the key the record takes: only a record
  // without a key of its own (none from the file, the environment or the user) takes it.
  std::optional<std::string> read(const std::string& value, const std::string& record_key);

  struct Save {
    std::string file_key;                    // what config.json's groq_api_key gets
    std::optional<std::string> store_write;  // a value to write to the store now
    // The user cleared the key, and the store has not confirmed the removal it was sent: if it
    // never does, the old key comes back at the next start.
    bool removal_unconfirmed = false;

    bool operator==(const Save&) const = default;
  };
  // A save of the record, whose key is now `record_key`.
  Save save(const std::string& record_key);

  // The store answered the write of `value`: stored, or not (refused, or no store at all).
  void written(const std::string& value, bool stored);

  // The file holds a key that the store now holds too: a save would take it out of the file.
  bool file_outdated() const;

 private:
  std::string file_key_now() const;

  // The record's key as the file, the environment or the store gave it; a record key that
  // differs is the user's change.
  std::string untouched_;
  // The key to keep: the user's, or the file's old one. None: the store is left as it is.
  std::optional<std::string> kept_;
  // The store's value as last read or written; none while unknown.
  std::optional<std::string> in_store_;
  // The last value sent to the store and not answered yet.
  std::optional<std::string> writing_;
  // What config.json's groq_api_key holds, as last saved.
  std::string in_file_;
};

}  // namespace talvix
