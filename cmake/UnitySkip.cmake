# Units compiled on their own in a unity build (cmake/Brenoxa.cmake), each
# with its reason. Paths from the source root.
set(BRENOXA_UNITY_SKIP
  # The page layout's units: only they read litehtml's headers, which stay
  # out of the other units' batches, and the four compile side by side.
  platform/webview/internal/DocumentContainer.cpp
  platform/webview/internal/HtmlWriter.cpp
  platform/webview/internal/PageLayout.cpp
  platform/webview/internal/PageResources.cpp
)
