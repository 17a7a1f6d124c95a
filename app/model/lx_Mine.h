// lx_Mine — the package (meal) being composed or changed on the personal
// account page: the stored package loaded last and its page document, which
// the editing operations change. The package to edit is named by the user
// defaults' "MealId". Nothing here writes to the store.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_MINE_FIELDS(X)                                            \
  X(productpackagem, Productpackagem, Object, "")                    \
  X(dict, Dict, Dict, "")

class lx_Mine : public pf::Object {
  PF_CLASS(lx_Mine, pf::Object)

 public:
  // Made with no package and an empty document.
  lx_Mine();

  LX_DECLARE_INSTANCE_OPS(lx_Mine)

  // Loads the stored package named by "MealId" (calling thread's context),
  // keeps it and its page document (dropping any edits) and answers the
  // document; nil, and no document kept, when there is no such package.
  pf::Value getMealDict();
  // The document being edited.
  pf::Value getMealModelDict() const;
  // Adds the products of {"data": [{custId, custN}...]} as new components
  // {product, total_count custN, total_price "0"} ahead of the existing
  // ones. An id the catalogue does not hold is left out; with nothing to
  // add, or no document, the document stays as it is.
  void editMealDict(const std::string& json);
  // For each {custId, custN} of "data": when custId names the product of the
  // first component, sets that component's total_count to custN. Only the
  // first component is ever compared.
  void editMealDict_num(const std::string& json);

  LX_MINE_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_Mine, LX_MINE_FIELDS)
};

}  // namespace app
