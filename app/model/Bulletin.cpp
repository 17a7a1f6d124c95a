/*
 * Lists the bulletin's keys for the inherited fill; createDate is native, so JSON null becomes 0.
 */
#include "app/model/Bulletin.h"

namespace app {

PF_FIELDS(Bulletin,
          PF_FIELD(bulletinId, Text),
          PF_FIELD(bulletinTitle, Text),
          PF_FIELD(bulletinContent, Text),
          PF_FIELD(picURL, Text),
          PF_FIELD(createDate, Int64))

}  // namespace app
