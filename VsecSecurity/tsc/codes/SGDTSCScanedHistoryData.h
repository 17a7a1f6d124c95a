// vsec::SGDTSCScanedHistoryData — one record of a user's scan history, its
// fields taken unchanged (any kind, nil when absent) from the service's
// record dictionary. The service names the update time "updataTime".
// A value; any thread.
#pragma once

#include <memory>

#include "platform/foundation/Value.h"

namespace vsec {

class SGDTSCScanedHistoryData {
 public:
  // The record of a service dictionary (every key read as it stands).
  static std::shared_ptr<SGDTSCScanedHistoryData> withJson(const pf::Value& json);

  const pf::Value& createTime() const { return createTime_; }
  void setCreateTime(pf::Value v) { createTime_ = std::move(v); }
  const pf::Value& creator() const { return creator_; }
  void setCreator(pf::Value v) { creator_ = std::move(v); }
  const pf::Value& historyId() const { return historyId_; }  // "id"
  void setHistoryId(pf::Value v) { historyId_ = std::move(v); }
  const pf::Value& level() const { return level_; }
  void setLevel(pf::Value v) { level_ = std::move(v); }
  const pf::Value& subType() const { return subType_; }
  void setSubType(pf::Value v) { subType_ = std::move(v); }
  const pf::Value& type() const { return type_; }
  void setType(pf::Value v) { type_ = std::move(v); }
  const pf::Value& updateTime() const { return updateTime_; }  // "updataTime"
  void setUpdateTime(pf::Value v) { updateTime_ = std::move(v); }
  const pf::Value& updater() const { return updater_; }
  void setUpdater(pf::Value v) { updater_ = std::move(v); }
  const pf::Value& content() const { return content_; }
  void setContent(pf::Value v) { content_ = std::move(v); }
  const pf::Value& version() const { return version_; }
  void setVersion(pf::Value v) { version_ = std::move(v); }

 private:
  pf::Value createTime_;
  pf::Value creator_;
  pf::Value historyId_;
  pf::Value level_;
  pf::Value subType_;
  pf::Value type_;
  pf::Value updateTime_;
  pf::Value updater_;
  pf::Value content_;
  pf::Value version_;
};

using SGDTSCScanedHistoryDataPtr = std::shared_ptr<SGDTSCScanedHistoryData>;

}  // namespace vsec
