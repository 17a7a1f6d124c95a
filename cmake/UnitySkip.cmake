# Units compiled on their own in a unity build (cmake/Brenoxa.cmake): their
# file-scope helpers (anonymous namespaces, static functions, constants) share
# a name with a neighbour's. Paths from the source root.
set(BRENOXA_UNITY_SKIP
  platform/coredata/PersistentStoreCoordinator.cpp
  platform/foundation/KeyedArchiver.cpp
  platform/uikit/URLSchemeRegistry.cpp
  platform/webview/internal/DocumentContainer.cpp
  platform/webview/internal/HtmlWriter.cpp
  platform/webview/internal/PageLayout.cpp
  platform/webview/internal/PageResources.cpp
  app/coredata/NSManagedObject+StoreFinders.cpp
  app/coredata/NSManagedObject+StoreRequests.cpp
  VsecSecurity/barcode/PGSScanReaderController.cpp
  VsecSecurity/net/VOVDeviceIdLocalization.cpp
  VsecSecurity/net/VOVValidate.cpp
  Zod/ZodZipUtil.cpp
  app/driver/DriverScreens.cpp
  auth/ObjectMapWriter.cpp
  sim/security/ScanCodeStandIn.cpp
  sim/security/SecurityService.cpp
  # Test files
  tests/VsecSecurity/barcode/ReaderViewTest.cpp
  tests/platform/files/UserDefaultsTest.cpp
  tests/platform/graphics/ImageSourceTest.cpp
  tests/platform/security/KeychainItemsTest.cpp
  tests/platform/uikit/ApplicationTest.cpp
  tests/platform/graphics/ImageTest.cpp
)
