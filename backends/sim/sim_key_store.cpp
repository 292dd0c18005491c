/*
 * Keeps registry-like keys and their values in memory and lets a test make opens or writes fail,
 * or hold opens on other threads. An open key is only a number that leads to a root and path, and
 * the values are stored under that path, so they outlive Close and are shared by all opens of it.
 * One mutex guards everything, and one condition variable serves both held opens and the test's
 * waits.
 */
#include "backends/sim/sim_key_store.h"

namespace pw {

bool SimKeyStore::OpenOrCreate(RootKey root, std::string_view path, Key& key) {
  // Called before the lock is taken, so the callback can use the store's other methods.
  if (OnOpen) OnOpen();
  std::unique_lock lock(FMutex);
  // The thread that called HoldOpens passes, since it could otherwise block before reaching its
  // own ReleaseOpen.
  if (FHolding && std::this_thread::get_id() == FHoldingThread) {
    ++FHeldThreadOpens;
  } else if (FHolding) {
    // Held opens are numbered as they arrive and go on in that order: number 3 waits until the
    // released count is 3.
    const int mine = ++FHeldArrived;
    FCond.notify_all();
    FCond.wait(lock, [this, mine] { return FHeldReleased >= mine; });
  }
  // Counted after the hold, so a held open is missing from Opens until it goes on; a failing one
  // is counted.
  ++FOpens;
  if (FOpenFails) return false;
  Path p{root, std::string(path)};
  // Leaves the values of an existing key alone. The path is copied here because it is moved into
  // FOpen below.
  FKeys.try_emplace(p);
  key = FNextKey++;
  FOpen.emplace(key, std::move(p));
  return true;
}

std::optional<StoredValue> SimKeyStore::Read(Key key, std::string_view name) {
  std::lock_guard lock(FMutex);
  ++FReads;
  auto open = FOpen.find(key);
  if (open == FOpen.end()) return std::nullopt;
  const Values& values = FKeys[open->second];
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

bool SimKeyStore::WriteString(Key key, std::string_view name, std::string_view data) {
  std::lock_guard lock(FMutex);
  ++FWrites;
  // Failed writes count and wake waiters too. They cannot look before the lock is free, and by
  // then a good write is stored.
  FCond.notify_all();
  auto open = FOpen.find(key);
  if (FWriteFails || open == FOpen.end()) return false;
  // As the registry stores REG_SZ: with its terminating zero.
  std::string stored(data);
  // So "ab" is kept as 3 bytes.
  stored.push_back('\0');
  FKeys[open->second].insert_or_assign(std::string(name),
                                       StoredValue{ValueType::String, std::move(stored)});
  return true;
}

void SimKeyStore::Close(Key key) {
  std::lock_guard lock(FMutex);
  FOpen.erase(key);
}

void SimKeyStore::SetValue(RootKey root, std::string_view path, std::string_view name,
                           StoredValue value) {
  // Creates the key if needed, counts as no write and stores the value as given, with no zero
  // added.
  std::lock_guard lock(FMutex);
  FKeys[Path{root, std::string(path)}].insert_or_assign(std::string(name), std::move(value));
}

std::optional<StoredValue> SimKeyStore::Value(RootKey root, std::string_view path,
                                              std::string_view name) const {
  std::lock_guard lock(FMutex);
  // Looks up without creating, so asking about an absent key does not make KeyExists true.
  auto key = FKeys.find(Path{root, std::string(path)});
  if (key == FKeys.end()) return std::nullopt;
  auto it = key->second.find(name);
  if (it == key->second.end()) return std::nullopt;
  return it->second;
}

bool SimKeyStore::KeyExists(RootKey root, std::string_view path) const {
  std::lock_guard lock(FMutex);
  return FKeys.count(Path{root, std::string(path)}) != 0;
}

void SimKeyStore::SetOpenFails(bool fails) {
  std::lock_guard lock(FMutex);
  FOpenFails = fails;
}

void SimKeyStore::SetWriteFails(bool fails, std::string why) {
  std::lock_guard lock(FMutex);
  FWriteFails = fails;
  FWriteFailure = std::move(why);
}

std::string SimKeyStore::WriteFailure() const {
  std::lock_guard lock(FMutex);
  return FWriteFailure;
}

void SimKeyStore::HoldOpens() {
  std::lock_guard lock(FMutex);
  FHolding = true;
  FHoldingThread = std::this_thread::get_id();
}

void SimKeyStore::ReleaseOpen() {
  {
    std::lock_guard lock(FMutex);
    ++FHeldReleased;
  }
  FCond.notify_all();
}

void SimKeyStore::StopHolding() {
  {
    std::lock_guard lock(FMutex);
    FHolding = false;
    // Lets every held open go and drops releases given in advance, so a later HoldOpens holds its
    // first open.
    FHeldReleased = FHeldArrived;
  }
  FCond.notify_all();
}

int SimKeyStore::HeldThreadOpens() const {
  std::lock_guard lock(FMutex);
  return FHeldThreadOpens;
}

bool SimKeyStore::WaitForHeld(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(FMutex);
  // The count runs over all holds and is not reset by StopHolding.
  return FCond.wait_for(lock, limit, [this, count] { return FHeldArrived >= count; });
}

bool SimKeyStore::WaitForWrites(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(FMutex);
  return FCond.wait_for(lock, limit, [this, count] { return FWrites >= count; });
}

int SimKeyStore::Opens() const {
  std::lock_guard lock(FMutex);
  return FOpens;
}

int SimKeyStore::Writes() const {
  std::lock_guard lock(FMutex);
  return FWrites;
}

int SimKeyStore::Reads() const {
  std::lock_guard lock(FMutex);
  return FReads;
}

int SimKeyStore::OpenKeys() const {
  std::lock_guard lock(FMutex);
  return static_cast<int>(FOpen.size());
}

}  // namespace pw
