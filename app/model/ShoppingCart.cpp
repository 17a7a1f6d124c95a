/*
 * Builds the runtime field table of a cart: two 32-bit integers, people, address and dispatch as
 * records, the products as an array.
 */
#include "app/model/ShoppingCart.h"

namespace app {

PF_FIELDS(ShoppingCart,
          PF_FIELD(cartId, Text),
          PF_FIELD(orderType, Int32),
          PF_FIELD(deliveryType, Int32),
          PF_RECORD_FIELD(consumer, Person),
          PF_RECORD_FIELD(creator, Person),
          PF_RECORD_FIELD(address, Address),
          PF_FIELD(productArray, Array),
          PF_RECORD_FIELD(dispatch, Dispatch))

}  // namespace app
