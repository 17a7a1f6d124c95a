// lx_ReturnProductList — the products that the user picks, out of an ordered
// package, to return (the return selection) or to exchange (the exchange
// selection). Each selection is a document shaped like a package cart line:
// {composeList: [{product, total_pv "0", total_price "0", total_count "0",
// select_count "4"}...], total_pv "0", total_price "0", total_count "0",
// select_count "0"}, every total a text.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_RETURNPRODUCTLIST_FIELDS(X)                               \
  X(returnProductList, ReturnProductList, Text, "")                  \
  X(returnProductListDict, ReturnProductListDict, Dict, "")          \
  X(editProductListDict, EditProductListDict, Dict, "")

class lx_ReturnProductList : public pf::Object {
  PF_CLASS(lx_ReturnProductList, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_ReturnProductList)

  // Builds the return selection from a JSON array of {productId} (each
  // resolved against the stored catalogue in the calling thread's context;
  // an id the catalogue does not hold is left out), keeps it in place of the
  // previous one and answers it as compact JSON.
  std::string selectReturnProduce(const std::string& json);
  // The same for the exchange selection, from {"data": [{productId}...]}.
  void selectReturnProduceList(const std::string& json);
  // The selections as compact JSON; the empty text before their builder ran.
  std::string getReturnProductListStr() const;
  std::string getEditProductListStr() const;

  LX_RETURNPRODUCTLIST_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_ReturnProductList, LX_RETURNPRODUCTLIST_FIELDS)
};

}  // namespace app
