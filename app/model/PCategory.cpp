/*
 * Fills a category's two text fields from a reply, passing over nulls.
 */
#include "app/model/PCategory.h"

namespace app {

PF_FIELDS(PCategory, PF_FIELD(categoryId, Text), PF_FIELD(categoryName, Text))

PCategory& PCategory::initWithAttributes(const pf::Value& attributes) {
  fillSkippingNulls(attributes);
  return *this;
}

}  // namespace app
