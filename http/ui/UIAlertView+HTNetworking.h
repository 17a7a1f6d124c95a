// Alerts for the error a task or an operation ends with: registered before
// the end, the observer waits (on the main queue) for the task's complete
// or the operation's finish notification, shows an alert when that end
// carries an error, and removes itself either way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/HTURLConnectionOperation.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"
#include "platform/uikit/AlertView.h"

namespace http::UIAlertViewHT {

struct AlertText {
  std::string title;
  std::string message;
};

// The title and message shown for `error`: with a description (the user
// info's NSLocalizedDescription) and a recovery suggestion or failure
// reason, the description over the suggestion (else the reason); otherwise
// "Error" over the description, or over "<domain> Error: <code>" without
// one.
AlertText alertTextForError(const pf::Error& error);

// Only the first of `otherButtonTitles` is used. The two-argument forms use
// "Dismiss" as the cancel title and no other titles.
void showAlertViewForTaskWithErrorOnCompletion(const std::shared_ptr<pf::net::URLSessionTask>& task,
                                               const std::shared_ptr<pf::AlertViewDelegate>& delegate);
void showAlertViewForTaskWithErrorOnCompletion(const std::shared_ptr<pf::net::URLSessionTask>& task,
                                               const std::shared_ptr<pf::AlertViewDelegate>& delegate,
                                               const std::string& cancelButtonTitle,
                                               const std::vector<std::string>& otherButtonTitles);
void showAlertViewForRequestOperationWithErrorOnCompletion(const std::shared_ptr<HTURLConnectionOperation>& operation,
                                                           const std::shared_ptr<pf::AlertViewDelegate>& delegate);
void showAlertViewForRequestOperationWithErrorOnCompletion(const std::shared_ptr<HTURLConnectionOperation>& operation,
                                                           const std::shared_ptr<pf::AlertViewDelegate>& delegate,
                                                           const std::string& cancelButtonTitle,
                                                           const std::vector<std::string>& otherButtonTitles);

}  // namespace http::UIAlertViewHT
