// The simulated HII database's reader under any bytes: it either refuses a list or reads one that,
// written out again and read back, gives the same packages and strings, so what a test sees of a
// driver's strings is what the driver registered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/host/HiiPackageFormat.h"

namespace {

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "hii package list fuzzer: %s\n", What);
  std::abort();
}

bool SameStrings(const sim::HiiStringPackage &A, const sim::HiiStringPackage &B) {
  return A.Language == B.Language && A.LanguageWindow == B.LanguageWindow && A.LanguageName == B.LanguageName &&
         A.Strings == B.Strings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const auto List = sim::ParsePackageList(Data, Size);
  if (!List) {
    static_cast<void>(sim::ParseStringPackage(Data, Size)); // a package alone must not crash either
    return 0;
  }
  const std::vector<UINT8> Encoded = sim::EncodePackageList(*List);
  const auto Again = sim::ParsePackageList(Encoded.data(), Encoded.size());
  if (!Again) {
    Fail("a list that was read could not be read again once written");
  }
  if (Again->Packages.size() != List->Packages.size()) {
    Fail("writing and reading changed the number of packages");
  }
  for (size_t Index = 0; Index < List->Packages.size(); ++Index) {
    const sim::HiiPackage &First = List->Packages[Index];
    const sim::HiiPackage &Second = Again->Packages[Index];
    if (First.Type != Second.Type) {
      Fail("writing and reading changed a package's type");
    }
    if (First.Type == EFI_HII_PACKAGE_STRINGS && !SameStrings(First.Strings, Second.Strings)) {
      Fail("writing and reading changed a string package");
    }
  }
  return 0;
}
