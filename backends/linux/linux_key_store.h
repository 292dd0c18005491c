// The key store as a small text file in the user's configuration directory. Both roots
// live in the one file, each key a section, as a standard user's registry virtualisation
// keeps them on Windows:
//
//   [HKEY_LOCAL_MACHINE\Software\Padwise]
//   "KeySet" = string "123456789:"
//
// Types are string, expand-string and other; in quotes, \\ \" and \xHH stand for bytes
// that are not printable ASCII, so every byte comes back as it was written.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/key_store.h"

namespace pw {

class LinuxKeyStore : public KeyStore {
 public:
  using Report = std::function<void(const std::string& message)>;

  // report hears, once, why the file cannot be used (damaged, unreadable, no directory).
  explicit LinuxKeyStore(std::string file, Report report = {});

  // $XDG_CONFIG_HOME/padwise/keys.conf, or ~/.config/padwise/keys.conf; empty when there
  // is no home directory.
  static std::string DefaultFile();

  // Reads the file afresh. Fails when the directory cannot be created or the file cannot
  // be read. A damaged file fails the first open, after which opens succeed with an empty
  // table, so that a save can replace it; it is kept as <file>.bak.
  bool OpenOrCreate(RootKey root, std::string_view path, Key& key) override;
  std::optional<StoredValue> Read(Key key, std::string_view name) override;
  // Writes the whole file anew: a temporary file, synced, renamed over the old one. A
  // failure leaves the old file as it was.
  bool WriteString(Key key, std::string_view name, std::string_view data) override;
  void Close(Key key) override;

  const std::string& File() const { return FFile; }

 private:
  struct Value {
    std::string name;
    StoredValue value;
  };
  struct Section {
    std::string path;  // "HKEY_LOCAL_MACHINE\Software\Padwise"
    std::vector<Value> values;
  };

  // false at the first line that is not a comment, a section or a value: its number and
  // what it holds instead.
  static bool Parse(std::string_view content, std::vector<Section>& sections, int& line,
                    std::string& problem);
  void Tell(const std::string& message);
  Section* FindSection(const std::string& path);

  std::string FFile;
  Report FReport;
  std::string FLastReport;
  bool FDamageSeen = false;
  std::string FDamagedContent;  // kept as <file>.bak by the next write
  bool FReplacingDamaged = false;
  std::vector<Section> FSections;
  std::map<Key, std::string> FOpen;
  Key FNextKey = 1;
};

}  // namespace pw
