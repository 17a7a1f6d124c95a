// What the app implements to receive what the Yoowa app sends: its requests
// (onReq) and the replies to the app's own requests (onResp). Both are
// optional: the facade calls one only when respondsTo...() says so.
#pragma once

#include <memory>

#include "yoowa/YWApiObject.h"

namespace yoowa {

class YWApiDelegate {
 public:
  virtual ~YWApiDelegate() = default;
  virtual bool respondsToOnReq() const { return true; }
  virtual bool respondsToOnResp() const { return true; }
  virtual void onReq(const std::shared_ptr<BaseReq>& req) { (void)req; }
  virtual void onResp(const std::shared_ptr<BaseResp>& resp) { (void)resp; }
};

}  // namespace yoowa
