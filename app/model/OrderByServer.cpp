/*
 * Lists the fields of the server's order summary, by name and kind.
 */
#include "app/model/OrderByServer.h"

namespace app {

// Kinds differ from those of Order under the same names: paymentType and createDate are text here
// but integers there, and the status fields are 64-bit instead of 32-bit. Values cannot be moved
// between the two unconverted.
PF_FIELDS(OrderByServer,
          PF_FIELD(orderSaleId, Text),
          PF_FIELD(orderType, Int64),
          PF_FIELD(showOrderStatus, Text),
          PF_FIELD(salePerson, Text),
          PF_FIELD(salePersonName, Text),
          PF_FIELD(createTime, Text),
          PF_FIELD(paymentType, Text),
          PF_FIELD(address, Text),
          PF_FIELD(freightFee, Float),
          PF_FIELD(totalFee, Float),
          PF_FIELD(totalPV, Float),
          PF_FIELD(actualPayFee, Float),
          PF_FIELD(totalQuantity, Float),
          PF_FIELD(paymentStatus, Int64),
          PF_FIELD(deliveryMode, Int64),
          PF_FIELD(orderStatus, Int64),
          PF_FIELD(shipmentMethod, Int64),
          PF_FIELD(createDate, Text),
          PF_FIELD(createrId, Text),
          PF_FIELD(createrName, Text))

}  // namespace app
