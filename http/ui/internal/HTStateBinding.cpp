/*
 * Connects a view to the notifications of one sender and runs the matching action on the main
 * queue. An owner object kept with the view supplies the observer key, so a rebind can remove old
 * observations and the view's end removes the rest.
 */
#include "http/ui/internal/HTStateBinding.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Runtime.h"

namespace http::internal {
namespace {

// Kept with the view: removes the view's observations when the view goes,
// so no observer outlives it.
class ObservationOwner : public pf::Object {
 public:
  explicit ObservationOwner(const void* key) : key_(key) {}
  ~ObservationOwner() override { pf::NotificationCenter::defaultCenter().removeObserver(key_); }
  const void* key() const { return key_; }

 private:
  const void* key_;
};

constexpr const char* kOwnerKey = "ht_notificationObservations";

}  // namespace

void rebindViewToNotifications(const std::shared_ptr<pf::Object>& view, const std::vector<std::string>& names,
                               const void* object,
                               const std::map<std::string, std::function<void(pf::Object&)>>& actions) {
  // Made on the first binding and reused afterwards, so later calls remove observations under the
  // same key.
  auto owner = pf::rt::associatedValue(*view, kOwnerKey, [&view] {
                 return pf::Value(std::static_pointer_cast<pf::Object>(std::make_shared<ObservationOwner>(view.get())));
               }).objectAs<ObservationOwner>();
  auto& center = pf::NotificationCenter::defaultCenter();
  // Only the given names are cleared, so a view's task binding survives a new operation binding.
  for (const std::string& name : names) center.removeObserver(owner->key(), name, nullptr);
  if (!object) return;
  std::weak_ptr<pf::Object> weakView = view;
  for (const auto& [name, action] : actions) {
    center.addObserver(owner->key(), name, object, [weakView, action](const pf::Notification&) {
      pf::dispatch::async(pf::dispatch::mainQueue(), [weakView, action] {
        // The view may go between the notification and this block; then the action is skipped.
        if (auto view = weakView.lock()) action(*view);
      });
    });
  }
}

}  // namespace http::internal
