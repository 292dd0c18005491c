// The key store as a small text file in the user's configuration directory. Both roots
// live in the one file, each key a section, as a standard user's registry virtualisation
// keeps them on Windows; the text is that of linux_key_file_format.h.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "backends/linux/linux_key_file_format.h"
#include "platform/key_store.h"
#include "platform/problem_report.h"

namespace pw {

class LinuxKeyStore : public KeyStore {
 public:
  // report hears, once until the file reads well again, why the file cannot be used
  // (damaged, unreadable, no directory).
  explicit LinuxKeyStore(std::string file, ProblemReport report = {});

  // $XDG_CONFIG_HOME/padwise/keys.conf, or ~/.config/padwise/keys.conf; empty when there
  // is no home directory.
  static std::string DefaultFile();

  // Reads the file afresh. Fails when the directory cannot be created or the file cannot
  // be read. A damaged file (one that does not parse, is larger than 64 KiB or is not a
  // regular file) fails the first open, after which opens succeed with an empty table, so
  // that a save can replace it; it is kept as <file>.bak.
  bool OpenOrCreate(RootKey root, std::string_view path, Key& key) override;
  std::optional<StoredValue> Read(Key key, std::string_view name) override;
  // Writes the whole file anew: a temporary file, synced, renamed over the old one. A
  // failure leaves the old file as it was. A file that is a symbolic link is replaced where
  // the link leads, so the link stays. Temporary files that an ended save left behind go.
  bool WriteString(Key key, std::string_view name, std::string_view data) override;
  void Close(Key key) override;
  std::string WriteFailure() const override { return FWriteFailure; }

  // The most a key file may hold; a larger one counts as damaged.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

  const std::string& File() const { return FFile; }

 private:
  using Value = KeyFileValue;
  using Section = KeyFileSection;
  // How a damaged file is kept as <file>.bak by the save that replaces it.
  enum class Damage { None, Copy, Move };

  Section* FindSection(const std::string& path);

  std::string FFile;
  ProblemReportOnce FReport;
  bool FDamageSeen = false;
  Damage FReplacing = Damage::None;
  std::string FDamagedContent;  // copied to <file>.bak by the next write, for Damage::Copy
  std::string FWriteFailure;
  std::vector<Section> FSections;
  std::map<Key, std::string> FOpen;
  Key FNextKey = 1;
};

}  // namespace pw
