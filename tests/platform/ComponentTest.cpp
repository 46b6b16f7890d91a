/*
 * Checks TComponent ownership: a component made with an owner is destroyed along with it, and one
 * deleted earlier removes itself from its owner.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/Component.h"

namespace {

// Logs its name when destroyed, so the log shows the order of destruction.
class Recorded : public TComponent {
 public:
  Recorded(TComponent* owner, std::string name, std::vector<std::string>* log)
      : TComponent(owner), name_(std::move(name)), log_(log) {}
  ~Recorded() override { log_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

}  // namespace

// Each log entry is made by the destructor body, before the base destroys what it owns.
TEST(Component, OwnerDestroysOwnedInReverseOrderOfCreation) {
  std::vector<std::string> destroyed;
  auto* form = new Recorded(nullptr, "form", &destroyed);
  auto* a = new Recorded(form, "a", &destroyed);
  new Recorded(form, "b", &destroyed);
  new Recorded(a, "a.child", &destroyed);
  EXPECT_EQ(a->Owner(), form);
  delete form;
  // b, made after a, goes first, and a.child follows a because a destroys what it owns.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"form", "b", "a", "a.child"}));
}

TEST(Component, AComponentDeletedFirstLeavesItsOwner) {
  std::vector<std::string> destroyed;
  auto* form = new Recorded(nullptr, "form", &destroyed);
  auto* a = new Recorded(form, "a", &destroyed);
  new Recorded(form, "b", &destroyed);
  // With a gone before form, form then destroys only b.
  delete a;
  delete form;
  EXPECT_EQ(destroyed, (std::vector<std::string>{"a", "form", "b"}));
}
