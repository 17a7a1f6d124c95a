/*
 * Copies ten entries of one service dictionary into a new record, one setter per key, without
 * checking or converting them, so whoever reads a record must test the kind of each value.
 */
#include "VsecSecurity/tsc/codes/SGDTSCScanedHistoryData.h"

namespace vsec {

std::shared_ptr<SGDTSCScanedHistoryData> SGDTSCScanedHistoryData::withJson(const pf::Value& json) {
  auto data = std::make_shared<SGDTSCScanedHistoryData>();
  data->setCreateTime(json.get("createTime"));
  data->setCreator(json.get("creator"));
  data->setHistoryId(json.get("id"));
  data->setLevel(json.get("level"));
  data->setSubType(json.get("subType"));
  data->setType(json.get("type"));
  data->setUpdateTime(json.get("updataTime"));
  data->setUpdater(json.get("updater"));
  data->setContent(json.get("content"));
  data->setVersion(json.get("version"));
  return data;
}

}  // namespace vsec
