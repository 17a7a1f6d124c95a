/*
 * Lists the fields that Order adds to ShoppingCart, by name and kind.
 */
#include "app/model/Order.h"

namespace app {

// Each kind follows the member's declared type, so changing a type in the class means changing its
// entry too. The wallets and the payer are plain pf::Value members; their record entries name the
// class they hold.
PF_FIELDS(Order,
          PF_FIELD(orderSaleId, Text),
          PF_FIELD(orderStatus, Int32),
          PF_FIELD(deliverStatus, Int32),
          PF_FIELD(paymentStatus, Int32),
          PF_FIELD(accountingStatus, Int32),
          PF_FIELD(paymentType, Int32),
          PF_FIELD(isRefundable, Bool),
          PF_FIELD(isPayByEwallet, Bool),
          PF_FIELD(deliverFee, Double),
          PF_FIELD(trackingNo, Text),
          PF_RECORD_FIELD(ecoinWallet, Ewallet),
          PF_RECORD_FIELD(discountWallet, Ewallet),
          PF_RECORD_FIELD(pointsWallet, Ewallet),
          PF_FIELD(offlineAmount, Double),
          PF_FIELD(onlineAmount, Double),
          PF_RECORD_FIELD(payer, Person),
          PF_FIELD(RefundTransactionId, Text),
          PF_FIELD(createDate, Int64))

}  // namespace app
