/*
 * Shows an alert when a session task or connection operation finishes with an error. Each public
 * function registers a one-time observer through observeOnce(). When the finish arrives on the
 * main queue, the observer obtains the error, from the notification for a task and from the
 * operation itself otherwise, and gives it to showAlert(). That builds the text with
 * alertTextForError() and shows nothing when there is no error. Alert delegates are held weakly
 * while waiting.
 */
#include "http/ui/UIAlertView+HTNetworking.h"

#include <functional>

#include "http/HTHTTPRequestOperation.h"
#include "http/HTURLResponseSerialization.h"
#include "http/ui/internal/HTNotificationNames.h"
#include "http/ui/internal/HTUILocalized.h"
#include "platform/foundation/NotificationCenter.h"

namespace http::UIAlertViewHT {
namespace {

constexpr const char* kRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";

// A value that is missing or not text counts as absent, so alertTextForError() can fall back to
// its next choice.
std::optional<std::string> userInfoText(const pf::Error& error, const char* key) {
  pf::Value v = error.userInfo().get(key);
  if (!v.isString()) return std::nullopt;
  return v.string();
}

// The format's "%@" becomes the error's domain and "%ld" its code.
std::string fillDomainAndCode(std::string format, const pf::Error& error) {
  // The code first: a domain may itself hold "%ld".
  if (auto at = format.find("%ld"); at != std::string::npos) format.replace(at, 3, std::to_string(error.code()));
  // With the format "%@ Error: %ld", domain "Example" and code 42, the result is "Example Error:
  // 42". Each placeholder is replaced once, and one the format lacks is passed over.
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, error.domain());
  return format;
}

void showAlert(const pf::ErrorPtr& error, const std::weak_ptr<pf::AlertViewDelegate>& delegate,
               const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles) {
  // Success arrives here as a null error, which is how a request that went well shows no alert.
  if (!error) return;
  AlertText text = alertTextForError(*error);
  std::vector<std::string> others;
  // Only the first of the other titles is used: {"Retry", "Help"} gives one extra button, "Retry".
  if (!otherButtonTitles.empty()) others.push_back(otherButtonTitles.front());
  // The delegate is looked up only now; if it has gone in the meantime, the alert is made with a
  // null delegate.
  pf::AlertView::make(text.title, text.message, delegate.lock(), cancelButtonTitle, others)->show();
}

// Waits on the main queue for `name` from `object`, hands the notification
// to `fire`, and removes itself.
void observeOnce(const char* name, const void* object, std::function<void(const pf::Notification&)> fire) {
  auto& center = pf::NotificationCenter::defaultCenter();
  // The block needs its own token to remove itself, but the token is known only once
  // addObserverForName has returned. The shared holder lets the block be made first and the value
  // be filled in afterwards.
  auto token = std::make_shared<pf::NotificationCenter::Token>(0);
  *token = center.addObserverForName(name, object, pf::dispatch::mainQueue(),
                                     [token, fire = std::move(fire)](const pf::Notification& n) {
                                       // Removing drops this block: keep what it needs first.
                                       auto run = fire;
                                       // Removed before `run` is called, so a further notification
                                       // posted while it runs does not find this observer
                                       // registered.
                                       pf::NotificationCenter::defaultCenter().removeObserver(*token);
                                       run(n);
                                     });
}

}  // namespace

// Picks the title and message from what the error offers. With a description and a suggestion or
// reason, the description is the title and the other text the message, the suggestion winning when
// both exist. With a description alone, the title is the localized "Error" and the description the
// message. Without a description, the message is made from domain and code, even if a suggestion
// or reason is present.
AlertText alertTextForError(const pf::Error& error) {
  const std::optional<std::string> description = userInfoText(error, pf::kLocalizedDescriptionKey);
  const std::optional<std::string> suggestion = userInfoText(error, kRecoverySuggestionKey);
  const std::optional<std::string> reason = userInfoText(error, HTLocalizedFailureReasonErrorKey);
  if (description && (suggestion || reason)) return {*description, suggestion ? *suggestion : *reason};
  std::string message =
      description ? *description : fillDomainAndCode(internal::HTUILocalizedString("%@ Error: %ld"), error);
  return {internal::HTUILocalizedString("Error"), message};
}

void showAlertViewForTaskWithErrorOnCompletion(const std::shared_ptr<pf::net::URLSessionTask>& task,
                                               const std::shared_ptr<pf::AlertViewDelegate>& delegate) {
  showAlertViewForTaskWithErrorOnCompletion(task, delegate, internal::HTUILocalizedString("Dismiss"), {});
}

void showAlertViewForTaskWithErrorOnCompletion(const std::shared_ptr<pf::net::URLSessionTask>& task,
                                               const std::shared_ptr<pf::AlertViewDelegate>& delegate,
                                               const std::string& cancelButtonTitle,
                                               const std::vector<std::string>& otherButtonTitles) {
  // Waiting for the task does not prolong the delegate's life; showAlert() locks the pointer when
  // the alert is due.
  std::weak_ptr<pf::AlertViewDelegate> weakDelegate = delegate;
  observeOnce(internal::kTaskComplete, task.get(),
              [weakDelegate, cancelButtonTitle, otherButtonTitles](const pf::Notification& n) {
                // A task that completed without an error has no HTErrorReference under this key,
                // so null goes to showAlert() and nothing appears.
                auto reference = n.userInfo.get(internal::kTaskCompleteErrorKey).objectAs<HTErrorReference>();
                showAlert(reference ? reference->error() : nullptr, weakDelegate, cancelButtonTitle, otherButtonTitles);
              });
}

void showAlertViewForRequestOperationWithErrorOnCompletion(const std::shared_ptr<HTURLConnectionOperation>& operation,
                                                           const std::shared_ptr<pf::AlertViewDelegate>& delegate) {
  showAlertViewForRequestOperationWithErrorOnCompletion(operation, delegate, internal::HTUILocalizedString("Dismiss"),
                                                        {});
}

void showAlertViewForRequestOperationWithErrorOnCompletion(const std::shared_ptr<HTURLConnectionOperation>& operation,
                                                           const std::shared_ptr<pf::AlertViewDelegate>& delegate,
                                                           const std::string& cancelButtonTitle,
                                                           const std::vector<std::string>& otherButtonTitles) {
  // The notification names its sender by identity only; the observer keeps
  // the operation to read its error when the finish arrives.
  std::weak_ptr<pf::AlertViewDelegate> weakDelegate = delegate;
  // This strong reference lasts as long as the observer, which drops it by removing itself at the
  // first finish notification.
  std::shared_ptr<HTURLConnectionOperation> kept = operation;
  observeOnce(internal::kOperationFinish, operation.get(),
              [kept, weakDelegate, cancelButtonTitle, otherButtonTitles](const pf::Notification&) {
                // An HTTP request operation knows of a rejected reply (a 404,
                // say) only once its body has been through the serialiser,
                // which may not have happened yet when the finish arrives.
                if (auto http = std::dynamic_pointer_cast<HTHTTPRequestOperation>(kept)) http->responseObject();
                // Read after the responseObject() call above, so an error found while serialising
                // the body is included. Other kinds of operation skip that call and their error is
                // read directly.
                showAlert(kept->error(), weakDelegate, cancelButtonTitle, otherButtonTitles);
              });
}

}  // namespace http::UIAlertViewHT
