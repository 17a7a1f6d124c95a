/*
 * Moves a wallet from server dictionary to stored entity, and from there through a temporary
 * H_Ewallet to a page dictionary or JSON text. The fill follows the registered attributes, while
 * the page form is copied field by field because names and number types differ.
 */
#include "app/model/EwalletM.h"

#include "app/model/H_Ewallet.h"
#include "app/model/NSObject+Wrapper.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

namespace app {

APP_ENTITY_FIELDS(EwalletM, EWALLETM_ATTRIBUTES)

EwalletM& EwalletM::initWithAttributes(const pf::Value& attributes) {
  for (const pf::rt::FieldInfo& field : classInfoStatic().fields) {
    model_entity::assign(*this, field.name, attributes.get(field.name));
  }
  return *this;
}

pf::Value EwalletM::dictionaryWithValuesForKeysForHtmlObj() const {
  H_Ewallet wallet;
  wallet.eWalletId = eWalletId();
  wallet.eWalletType = static_cast<std::uint64_t>(eWalletType().integerValue());
  wallet.eWalletStatus = static_cast<std::uint64_t>(eWalletStatus().integerValue());
  wallet.amount = static_cast<float>(amount().doubleValue());
  // The page key differs from the attribute: a stored availableAmount of 50 appears as
  // paymentAmount 50.
  wallet.paymentAmount = availableAmount().floatValue();
  wallet.minTransferAmount = minTransferAmount().floatValue();
  wallet.minWithDrawAmount = minWithDrawAmount().floatValue();
  wallet.chargeFee = chargeFee().floatValue();
  return Wrapper::toDictionary(wallet);
}

std::string EwalletM::fetchAllDataFromDB() {
  auto wallet = findFirst();
  // The result is then empty text rather than "{}", so callers must check for it before parsing
  // JSON.
  if (!wallet) return "";
  pf::Value dictionary = wallet->dictionaryWithValuesForKeysForHtmlObj();
  pf::log(dictionary.description());
  return pf::JSONSerialization::write(dictionary);
}

}  // namespace app
