// PCategory — one category of the catalogue reply read at sign-in.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class PCategory : public BaseModel {
  PF_CLASS(PCategory, BaseModel)

 public:
  pf::Value categoryId;
  pf::Value categoryName;

  // The category fill: a missing value, JSON null or the text "NULL" leaves
  // its field as it is; anything else is set unchanged.
  PCategory& initWithAttributes(const pf::Value& attributes) override;
};

}  // namespace app
