/*
 * Builds the runtime field table of a refund: the id as text, both orders as Order records, the
 * four amounts as doubles.
 */
#include "app/model/RefundTransaction.h"

namespace app {

PF_FIELDS(RefundTransaction,
          PF_FIELD(refundTransactionId, Text),
          PF_RECORD_FIELD(oringalOrder, Order),
          PF_RECORD_FIELD(refundOrder, Order),
          PF_FIELD(refundAmount, Double),
          PF_FIELD(refundPV, Double),
          PF_FIELD(exchangeAmount, Double),
          PF_FIELD(exchangePV, Double))

}  // namespace app
