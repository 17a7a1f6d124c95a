#include "app/model/Ewallet.h"

namespace app {

PF_FIELDS(Ewallet,
          PF_FIELD(eWalletId, Text),
          PF_FIELD(eWalletType, UInt64),
          PF_FIELD(eWalletStatus, UInt64),
          PF_FIELD(amount, Float),
          PF_FIELD(paymentAmount, Float),
          PF_FIELD(minTransferAmount, Float),
          PF_FIELD(minWithDrawAmount, Float),
          PF_RECORD_FIELD(transferPerson, Person),
          PF_FIELD(chargeFee, Float))

}  // namespace app
