// The root of the object tree: TObject, and TComponent with its owner and owned components.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pw {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

enum TComponentStateFlag : unsigned {
  csLoading = 1,
  csReading = 2,
  csDesigning = 16,
  csDestroying = 8
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  // Destroys the owned components, the one added last first.
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int i) const { return FComponents.at(static_cast<std::size_t>(i)); }

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  std::intptr_t Tag() const { return FTag; }
  void SetTag(std::intptr_t tag) { FTag = tag; }

  unsigned ComponentState() const { return FComponentState; }
  bool InState(TComponentStateFlag flag) const { return (FComponentState & flag) != 0; }
  // What a form designer sets on the components it hosts; tests use it for csDesigning.
  void SetDesigning(bool designing);

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);

 protected:
  // Destroys the owned components now, the one added last first.
  void DestroyComponents();

 private:
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::string FName;
  std::intptr_t FTag = 0;
  unsigned FComponentState = 0;
};

}  // namespace pw
