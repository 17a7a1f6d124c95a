/*
 * Runs one HTTP operation at a time for a model and turns its outcome into a delegate call. The
 * data source supplies the request, the completion handlers return to succeeded() or failed(), and
 * the check policy may convert or reject the reply text. A generation number ties each handler to
 * the operation it was made for, so late reports from a replaced one are ignored. The list part
 * keeps the latest page and the joined pages, and is fed through handleListResult() with an array
 * that has already been parsed.
 */
#include "VsecSecurity/net/HMHTTPRequestModel.h"

#include <cassert>

#include "VsecSecurity/net/NSError+VOVError.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/net/Challenge.h"

namespace vsec {

HMHTTPRequestModel::~HMHTTPRequestModel() {
  if (httpRequestOperation_) httpRequestOperation_->cancel();
}

void HMHTTPRequestModel::sendRequest() {
  PF_DCHECK_ON_MAIN_THREAD();
  assert(pf::RunLoop::isMainThread());
  // The old operation is dropped before the data source is asked, so it stays cancelled even when
  // no new request results.
  if (httpRequestOperation_) {
    httpRequestOperation_->cancel();
    clearOperation();
  }
  std::optional<HMMutableURLRequest> request;
  if (auto source = dataSource()) request = source->requestForModel(*this);
  if (!request) {
    modelStatus_ = kIdle;
    return;
  }

  const bool ignoreHttpsAuth = request->isIgnoreHttpsAuth();
  auto operation = SGDHTTPRequestOperation::create(static_cast<pf::net::URLRequest>(*request));
  httpRequestOperation_ = operation;
  // Each handler captures this number. If operation 1 is replaced, clearOperation() moves the
  // counter to 2 and the new operation gets 3, so a late handler carrying 1 no longer matches.
  const std::uint64_t generation = ++generation_;
  operation->setShouldUseCredentialStorage(false);
  if (ignoreHttpsAuth) {
    // Only a caller that asked for it on the request gets this: any server
    // certificate is accepted.
    operation->setWillSendRequestForAuthenticationChallengeBlock(
        [](pf::net::URLConnection&, const pf::net::AuthenticationChallenge& challenge) {
          using pf::net::ChallengeAnswer;
          using pf::net::ChallengeDisposition;
          const auto& space = challenge.protectionSpace;
          if (space.authenticationMethod == pf::net::kAuthenticationMethodServerTrust && space.serverTrust) {
            return ChallengeAnswer{ChallengeDisposition::UseCredential,
                                   pf::net::URLCredential::forTrust(space.serverTrust)};
          }
          return ChallengeAnswer{ChallengeDisposition::PerformDefaultHandling, std::nullopt};
        });
  }

  // The model owns the operation and the operation holds these handlers; a strong reference in
  // them would form a cycle and keep the model alive.
  std::weak_ptr<HMHTTPRequestModel> weak = weak_from_this();
  operation->setCompletionBlockWithSuccess(
      [weak, generation](const std::shared_ptr<SGDHTTPRequestOperation>& op, const std::any&) {
        if (auto self = weak.lock()) self->succeeded(generation, op);
      },
      [weak, generation](const std::shared_ptr<SGDHTTPRequestOperation>&, const pf::ErrorPtr& error) {
        if (auto self = weak.lock()) self->failed(generation, error);
      });
  operation->setUploadProgressBlock([weak, generation](std::int64_t, std::int64_t total, std::int64_t expected) {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation)) return;
    if (auto delegate = self->delegate()) delegate->modelDidSentBytes(*self, total, expected);
  });
  operation->setDownloadProgressBlock([weak, generation](std::uint64_t, std::int64_t total, std::int64_t expected) {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation)) return;
    if (auto delegate = self->delegate()) delegate->modelDidDownloadBytes(*self, total, expected);
  });

  operation->start();
  modelStatus_ = kLoading;
}

void HMHTTPRequestModel::succeeded(std::uint64_t generation,
                                   const std::shared_ptr<SGDHTTPRequestOperation>& operation) {
  if (!isCurrent(generation)) return;
  std::optional<std::string> text = operation->responseString();
  std::shared_ptr<HMResponseCheckPolicy> policy = responseCheckPolicy();
  // The strong references taken here keep the policy and delegate alive through the calls below,
  // even if their owners release them meanwhile.
  std::shared_ptr<HMHTTPRequestModelDelegate> delegate = this->delegate();
  // Without a policy the reply counts as finished as it stands: the text if it could be decoded,
  // otherwise the raw bytes, otherwise nil. Undecodable replies take this path even when a policy
  // is set.
  if (!policy || !text) {
    modelStatus_ = kFinished;
    if (delegate) {
      pf::Value result;
      if (text) {
        result = pf::Value(*text);
      } else if (auto data = operation->responseData()) {
        result = pf::Value(pf::Data(data->begin(), data->end()));
      }
      delegate->modelDidRequestFinished(*this, result);
    }
  } else {
    pf::ErrorPtr error;
    pf::Value result = policy->objectWithResponseString(*text, &error);
    // The error alone decides the outcome, so a value returned along with an error is discarded.
    if (error) {
      modelStatus_ = kFailed;
      if (delegate) delegate->modelDidRequestFailed(*this, error);
    } else {
      modelStatus_ = kFinished;
      // A policy that accepts the reply but returns nil makes the delegate receive the original
      // text.
      if (delegate) delegate->modelDidRequestFinished(*this, result.isNil() ? pf::Value(*text) : result);
    }
  }
  // A delegate that sent the model again keeps its new operation.
  if (generation == generation_) clearOperation();
}

void HMHTTPRequestModel::failed(std::uint64_t generation, const pf::ErrorPtr& error) {
  if (!isCurrent(generation)) return;
  modelStatus_ = kFailed;
  // The delegate gets the converted error, unlike a policy error in succeeded(), which is passed
  // on unchanged.
  pf::ErrorPtr converted = VOVError::convertToCurrentLanguageForVOV(error);
  if (auto delegate = this->delegate()) delegate->modelDidRequestFailed(*this, converted);
  // The failed status is visible during the delegate call; clearing then returns the model to
  // idle. If the delegate sent again, the numbers differ and the new operation is left alone.
  if (generation == generation_) clearOperation();
}

void HMHTTPRequestModel::cancelRequest() {
  PF_DCHECK_ON_MAIN_THREAD();
  assert(pf::RunLoop::isMainThread());
  if (!httpRequestOperation_) return;
  httpRequestOperation_->cancel();
  clearOperation();
}

void HMHTTPRequestModel::clearOperation() {
  PF_DCHECK_ON_MAIN_THREAD();
  // The number moves only when an operation is really dropped. Calling this on a model without one
  // just resets the status.
  if (httpRequestOperation_) ++generation_;
  httpRequestOperation_.reset();
  modelStatus_ = kIdle;
}

// ---------------------------------------------------------------------------
// list extension

void HMHTTPRequestModel::sendRequest(int listOperation) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Stored before sending because handleListResult() later reads it to decide how the page is
  // joined.
  operation_ = listOperation;
  sendRequest();
}

pf::Value HMHTTPRequestModel::pagingParams() {
  if (!pagingPolicy_) return pf::Value();
  return pagingPolicy_->pagingParamsForRequest(*this);
}

std::shared_ptr<HMHTTPListRequestModelContentParser> HMHTTPRequestModel::contentParser() {
  // Yields null if no shared_ptr owns the model, since there is then nothing to share.
  if (parserIsSelf_) return weak_from_this().lock();
  return contentParser_;
}

void HMHTTPRequestModel::setContentParser(std::shared_ptr<HMHTTPListRequestModelContentParser> parser) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The model as its own parser is not held (it would hold itself).
  parserIsSelf_ = parser.get() == static_cast<HMHTTPListRequestModelContentParser*>(this);
  contentParser_ = parserIsSelf_ ? nullptr : std::move(parser);
}

void HMHTTPRequestModel::handleListResult(const pf::Value& list) {
  if (!list.isArray()) return;
  HMHTTPListRequestModelContentParser* parser = parserIsSelf_ ? this : contentParser_.get();
  // Holds the external parser for the whole loop, so the raw pointer stays valid if parseContent()
  // leads to setContentParser().
  std::shared_ptr<HMHTTPListRequestModelContentParser> keepParser = contentParser_;
  pf::Array kept;
  const std::size_t count = list.count();
  for (std::size_t i = 0; i < count; ++i) {
    pf::Value item = list.at(i);
    if (parser) item = parser->parseContent(item);
    if (!item.isNil()) kept.push_back(item);
  }

  // The array is created once and later refilled in place, so values handed out by
  // lastResponseList() show the new page too.
  if (lastResponseList_.isNil()) lastResponseList_ = pf::Value::array();
  *lastResponseList_.arrayRef() = kept;

  if (allResponseList_.isNil()) allResponseList_ = pf::Value::array();
  pf::Array& all = *allResponseList_.arrayRef();
  // With [a, b] stored and [c, d] kept, the next page gives [a, b, c, d] and the previous page
  // gives [c, d, a, b].
  switch (operation_) {
    case kHMListOperationLoad:
    case kHMListOperationReload:
      all = kept;
      break;
    case kHMListOperationNextPage:
      all.insert(all.end(), kept.begin(), kept.end());
      break;
    case kHMListOperationPreviousPage:
      all.insert(all.begin(), kept.begin(), kept.end());
      break;
    default:
      break;
  }

  hasNextPage_ = false;
  // The policy is consulted after both lists are updated, so it can read them from the model. The
  // local copy keeps it alive if it is replaced during these calls, and hasNextPage() is asked
  // before didModelFinished().
  if (auto policy = pagingPolicy_) {
    hasNextPage_ = policy->hasNextPage(*this);
    policy->didModelFinished(*this);
  }
}

}  // namespace vsec
