#include "app/model/H_Ewallet.h"

namespace app {

PF_FIELDS(H_Ewallet,
          PF_FIELD(eWalletId, Text),
          PF_FIELD(eWalletType, UInt64),
          PF_FIELD(eWalletStatus, UInt64),
          PF_FIELD(amount, Float),
          PF_FIELD(paymentAmount, Float),
          PF_FIELD(minTransferAmount, Float),
          PF_FIELD(minWithDrawAmount, Float),
          PF_RECORD_FIELD(transferPerson, H_Person),
          PF_FIELD(chargeFee, Float))

}  // namespace app
