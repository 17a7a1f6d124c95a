// PGSScanReaderDelegate — what the reader controllers (the still-picture
// reader and the camera reader) hand their reader delegate: the picked
// result, a failed read and a cancel. Each call is made only when the
// delegate says it responds to it. The controller argument is whichever of
// the two readers made the call.
#pragma once

#include <memory>
#include <vector>

#include "VsecSecurity/barcode/PGSScanSymbol.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "platform/uikit/ImagePickerController.h"
#include "platform/uikit/ViewController.h"

namespace vsec {

inline constexpr const char* kScanReaderControllerResults = "ScanReaderControllerResults";

// The result dictionary: the picker's info with the picture under
// "UIImagePickerControllerOriginalImage", and under
// "ScanReaderControllerResults" the symbols found — a list of the best
// symbols from the still-picture reader, the frame's symbol set from the
// camera reader.
struct PGSScanReaderResult {
  pf::ImagePickerInfo info;
  std::vector<PGSScanSymbolPtr> results;
  PGSScanSymbolSetPtr symbolSet;

  // The first symbol under "ScanReaderControllerResults" (the set's first
  // when there is a set), null when there is none.
  PGSScanSymbolPtr firstSymbol() const;
};

class PGSScanReaderDelegate {
 public:
  virtual ~PGSScanReaderDelegate() = default;
  virtual bool respondsToDidFinishPicking() const { return true; }
  virtual void readerControllerDidFinishPicking(pf::ViewController&, const PGSScanReaderResult&) {}
  virtual bool respondsToDidFailToRead() const { return false; }
  virtual void readerControllerDidFailToRead(pf::ViewController&, bool retry) { (void)retry; }
  virtual bool respondsToDidCancel() const { return false; }
  virtual void readerControllerDidCancel(pf::ViewController&) {}
};

}  // namespace vsec
