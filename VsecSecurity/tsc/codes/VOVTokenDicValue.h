// VOVTokenDicValue — one entry of the user-token table: the user of one
// business type and, once the service has answered, that user's token.
#pragma once

#include <optional>
#include <string>

namespace vsec {

class VOVTokenDicValue {
 public:
  VOVTokenDicValue() = default;
  explicit VOVTokenDicValue(std::optional<std::string> externalId) : externalId_(std::move(externalId)) {}

  // The user's identity within the business type, sent as the request's user id.
  const std::optional<std::string>& externalId() const { return externalId_; }
  void setExternalId(std::optional<std::string> v) { externalId_ = std::move(v); }
  // The token from the service; nothing until the first answer.
  const std::optional<std::string>& userToken() const { return userToken_; }
  void setUserToken(std::optional<std::string> v) { userToken_ = std::move(v); }

 private:
  std::optional<std::string> externalId_;
  std::optional<std::string> userToken_;
};

}  // namespace vsec
