// Activity indicator views that animate while a session task or a
// connection operation runs: the binding sets the view from the argument's
// state at once (caller's thread, the main thread), then follows its start
// and end notifications on the main queue. Each binding replaces the view's
// previous binding of the same kind; a null or ended argument only removes
// it.
#pragma once

#include <memory>

#include "http/HTURLConnectionOperation.h"
#include "platform/net/URLSession.h"
#include "platform/uikit/ActivityIndicatorView.h"

namespace http::UIActivityIndicatorViewHT {

void setAnimatingWithStateOfTask(const std::shared_ptr<pf::ActivityIndicatorView>& view,
                                 const std::shared_ptr<pf::net::URLSessionTask>& task);
void setAnimatingWithStateOfOperation(const std::shared_ptr<pf::ActivityIndicatorView>& view,
                                      const std::shared_ptr<HTURLConnectionOperation>& operation);
// startAnimating / stopAnimating on the main queue, later.
void ht_startAnimating(const std::shared_ptr<pf::ActivityIndicatorView>& view);
void ht_stopAnimating(const std::shared_ptr<pf::ActivityIndicatorView>& view);

}  // namespace http::UIActivityIndicatorViewHT
