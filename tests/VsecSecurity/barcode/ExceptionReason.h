#ifndef BRENOXA_TESTS_VSECSECURITY_BARCODE_EXCEPTIONREASON_H_
#define BRENOXA_TESTS_VSECSECURITY_BARCODE_EXCEPTIONREASON_H_

#include <string>

#include "VsecSecurity/barcode/PGSBCException.h"

namespace vsec::testing {

// Runs `f` and returns the reason of the PGSBCException it raised ("" if
// none); `name`, when given, receives the exception's name.
template <typename F>
std::string reasonOf(F&& f, std::string* name = nullptr) {
  try {
    f();
  } catch (const PGSBCException& e) {
    if (name) *name = e.name();
    return e.reason();
  }
  return "";
}

}  // namespace vsec::testing

#endif  // BRENOXA_TESTS_VSECSECURITY_BARCODE_EXCEPTIONREASON_H_
