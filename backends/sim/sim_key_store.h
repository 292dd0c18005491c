// An in-memory key store with typed values, switches that make opening or writing fail,
// and counts of what was asked of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/key_store.h"

namespace pw {

class SimKeyStore : public KeyStore {
 public:
  // Called at the start of every OpenOrCreate, on the caller's thread, before the store
  // locks: a test uses it to act at the moment a load or save begins.
  std::function<void()> OnOpen;

  bool OpenOrCreate(RootKey root, std::string_view path, Key& key) override;
  std::optional<StoredValue> Read(Key key, std::string_view name) override;
  bool WriteString(Key key, std::string_view name, std::string_view data) override;
  void Close(Key key) override;
  std::string WriteFailure() const override;

  // For the test: a value set here makes its key exist.
  void SetValue(RootKey root, std::string_view path, std::string_view name, StoredValue value);
  std::optional<StoredValue> Value(RootKey root, std::string_view path,
                                   std::string_view name) const;
  bool KeyExists(RootKey root, std::string_view path) const;

  // While set, OpenOrCreate fails (no access) or WriteString fails, the latter telling why
  // as WriteFailure.
  void SetOpenFails(bool fails);
  void SetWriteFails(bool fails, std::string why = {});

  // A slow disk: from here on each OpenOrCreate waits, after OnOpen, until the test lets it
  // go, one by one in the order they came. One on the thread that asked for the hold goes on
  // at once, as nothing could let it go, and is counted in HeldThreadOpens.
  void HoldOpens();
  void ReleaseOpen();
  // The disk answers again: the held opens go on, and later ones are not held.
  void StopHolding();
  int HeldThreadOpens() const;
  // Whether count opens have come to the hold, or count writes have ended, within limit.
  bool WaitForHeld(int count, std::chrono::milliseconds limit) const;
  bool WaitForWrites(int count, std::chrono::milliseconds limit) const;

  // Calls made, successful or not.
  int Opens() const;
  int Writes() const;
  int Reads() const;
  // Keys opened and not yet closed.
  int OpenKeys() const;

 private:
  using Path = std::pair<RootKey, std::string>;
  using Values = std::map<std::string, StoredValue, std::less<>>;

  mutable std::mutex FMutex;
  mutable std::condition_variable FCond;
  bool FHolding = false;
  std::thread::id FHoldingThread;
  int FHeldArrived = 0;
  int FHeldReleased = 0;
  int FHeldThreadOpens = 0;
  std::map<Path, Values> FKeys;
  std::map<Key, Path> FOpen;
  Key FNextKey = 1;
  bool FOpenFails = false;
  bool FWriteFails = false;
  std::string FWriteFailure;
  int FOpens = 0;
  int FWrites = 0;
  int FReads = 0;
};

}  // namespace pw
