/*
 * Writes and reads the request and reply headers as tagged fields. The body travels inside each
 * header as an already serialised byte field, so nothing here depends on the command. Request and
 * reply number their tags separately: cmd is tag 6 in a request but tag 1 in a reply, and the body
 * is 7 against 2.
 */
#include "Zod/protocol/RequestPkg.h"
#include "Zod/protocol/ResponsePkg.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"

namespace zod {

// Fields go out in ascending tag order, including the unused ones, because readFrom asks for all
// 24 tags as required.
void RequestPkg::writeTo(analyticstaf::TlvOutputStream& os) const {
  os.write(platformId, 0);
  os.write(productId, 1);
  os.write(bundleId, 2);
  os.write(productVersion, 3);
  os.write(channel, 4);
  os.write(sdkVersion, 5);
  os.write(cmd, 6);
  os.write(sBuffer, 7);
  os.write(model, 8);
  os.write(hardwareOs, 9);
  os.write(reserved, 10);
  os.write(sessionId, 11);
  os.write(strategylastUpdateTime, 12);
  os.write(sdkId, 13);
  os.write(deviceId, 14);
  os.write(apn, 15);
  os.write(unused16, 16);
  os.write(unused17, 17);
  os.write(zidev, 18);
  os.write(unused19, 19);
  os.write(unused20, 20);
  os.write(unused21, 21);
  os.write(networkType, 22);
  os.write(idfv, 23);
}

void RequestPkg::readFrom(analyticstaf::TlvInputStream& is) {
  is.read(platformId, 0, true);
  is.read(productId, 1, true);
  is.read(bundleId, 2, true);
  is.read(productVersion, 3, true);
  is.read(channel, 4, true);
  is.read(sdkVersion, 5, true);
  is.read(cmd, 6, true);
  is.read(sBuffer, 7, true);
  is.read(model, 8, true);
  is.read(hardwareOs, 9, true);
  is.read(reserved, 10, true);
  is.read(sessionId, 11, true);
  is.read(strategylastUpdateTime, 12, true);
  is.read(sdkId, 13, true);
  is.read(deviceId, 14, true);
  is.read(apn, 15, true);
  is.read(unused16, 16, true);
  is.read(unused17, 17, true);
  is.read(zidev, 18, true);
  is.read(unused19, 19, true);
  is.read(unused20, 20, true);
  is.read(unused21, 21, true);
  is.read(networkType, 22, true);
  is.read(idfv, 23, true);
}

void ResponsePkg::writeTo(analyticstaf::TlvOutputStream& os) const {
  os.write(result, 0);
  os.write(cmd, 1);
  os.write(sBuffer, 2);
  os.write(gateWayIp, 3);
  os.write(serverTime, 4);
  os.write(status, 5);
  os.write(zidev, 6);
}

// Everything is reset first because tags 2 to 6 are optional: a reply without tag 5 must end with
// an empty status, not the one a reused object held before.
void ResponsePkg::readFrom(analyticstaf::TlvInputStream& is) {
  result = 0;
  cmd = 0;
  sBuffer.clear();
  gateWayIp.clear();
  serverTime = 0;
  status.clear();
  zidev.clear();
  is.read(result, 0, true);
  is.read(cmd, 1, true);
  is.read(sBuffer, 2, false);
  is.read(gateWayIp, 3, false);
  is.read(serverTime, 4, false);
  is.read(status, 5, false);
  is.read(zidev, 6, false);
}

}  // namespace zod
