/*
 * Fills a stored deal from a server dictionary and converts it, through a temporary H_EwalletDeal,
 * into a page dictionary.
 */
#include "app/model/EwalletDealM.h"

#include "app/model/H_EwalletDeal.h"
#include "app/model/NSObject+Wrapper.h"

namespace app {

APP_ENTITY_FIELDS(EwalletDealM, EWALLETDEALM_ATTRIBUTES)

EwalletDealM& EwalletDealM::initWithAttributes(const pf::Value& attributes) {
  // Walking the registered fields means an attribute added to the macro is filled without a change
  // here.
  for (const pf::rt::FieldInfo& field : classInfoStatic().fields) {
    model_entity::assign(*this, field.name, attributes.get(field.name));
  }
  return *this;
}

pf::Value EwalletDealM::dictionaryWithValuesForKeysForHtmlObj() const {
  H_EwalletDeal deal;
  deal.dealId = dealId();
  deal.orderNo = orderNo();
  deal.dealType = static_cast<std::uint64_t>(dealType().integerValue());
  // Single precision keeps about seven digits: 16777217 becomes 16777216.
  deal.dealAmount = dealAmount().floatValue();
  deal.dealDate = dealDate().doubleValue();
  return Wrapper::toDictionary(deal);
}

}  // namespace app
