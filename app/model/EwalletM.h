// EwalletM — an e-wallet of a stored order (ecoin, discount or point wallet).
#pragma once

#include <string>

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define EWALLETM_ATTRIBUTES(X)                       \
  X(eWalletId, EWalletId, Text)                      \
  X(eWalletType, EWalletType, Number)                \
  X(eWalletStatus, EWalletStatus, Number)            \
  X(amount, Amount, Number)                          \
  X(availableAmount, AvailableAmount, Number)        \
  X(minTransferAmount, MinTransferAmount, Number)    \
  X(minWithDrawAmount, MinWithDrawAmount, Number)    \
  X(chargeFee, ChargeFee, Number)

class EwalletM : public StoreEntity<EwalletM> {
  PF_CLASS(EwalletM, StoreEntity<EwalletM>)

 public:
  EWALLETM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // Copies the eight attributes from the keys of the same names.
  EwalletM& initWithAttributes(const pf::Value& attributes);
  // The wallet as an H_Ewallet dictionary: `eWalletType` and `eWalletStatus`
  // as integers, `amount` narrowed to single precision, the available amount
  // under "paymentAmount", the transfer and withdrawal minimums and the fee
  // in single precision; "transferPerson" is "".
  pf::Value dictionaryWithValuesForKeysForHtmlObj() const;
  // The page dictionary of the first wallet of the calling thread's context
  // as compact JSON text (the dictionary is logged too); "" when no wallet is
  // stored.
  static std::string fetchAllDataFromDB();
};

}  // namespace app
