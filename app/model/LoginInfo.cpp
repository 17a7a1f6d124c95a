/*
 * Declares the three LoginInfo fields, all of them of kind Text.
 */
#include "app/model/LoginInfo.h"

namespace app {

PF_FIELDS(LoginInfo,
          PF_FIELD(token, Text),
          PF_FIELD(userId, Text),
          PF_FIELD(userType, Text))

}  // namespace app
