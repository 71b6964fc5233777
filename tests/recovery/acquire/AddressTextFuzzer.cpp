// Any bytes as the address text of an option: the reader never looks past the terminator or the
// longest address text, and what it accepts is exactly what inet_pton accepts as dotted decimal
// (leading zeros aside), with an optional prefix length of at most 32.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recovery/acquire/RecoveryNetwork.h"

namespace {

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

// The text with each number's leading zeros dropped (inet_pton refuses them) and the prefix
// length checked and cut off; empty when the form itself is wrong.
std::string Canonical(const std::string &Text) {
  std::string Address = Text;
  if (size_t Slash = Text.find('/'); Slash != std::string::npos) {
    const std::string Prefix = Text.substr(Slash + 1);
    if (Prefix.empty() || Prefix.size() > 10 || Prefix.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoul(Prefix.c_str(), nullptr, 10) > 32) {
      return "";
    }
    Address = Text.substr(0, Slash);
  }
  std::string Result;
  size_t Start = 0;
  for (int Part = 0; Part < 4; Part++) {
    const size_t End = Part < 3 ? Address.find('.', Start) : Address.size();
    if (End == std::string::npos) {
      return "";
    }
    std::string Number = Address.substr(Start, End - Start);
    if (Number.empty() || Number.size() > 16 || Number.find_first_not_of("0123456789") != std::string::npos) {
      return "";
    }
    Number.erase(0, std::min(Number.find_first_not_of('0'), Number.size() - 1));
    Result += (Part == 0 ? "" : ".") + Number;
    Start = End + 1;
  }
  return Result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // The option text as the service hands it out: a terminated run of bytes, in a buffer of
  // exactly that size so that a read past the terminator shows.
  auto *Text = static_cast<CHAR8 *>(std::malloc(Size + 1));
  std::memcpy(Text, Data, Size);
  Text[Size] = '\0';
  EFI_IPv4_ADDRESS Address = {};
  const EFI_STATUS Status = ParseIp4AddressText(Text, &Address);
  const std::string Given(Text, strnlen(Text, Size));
  std::free(Text);

  Check(Status == EFI_SUCCESS || Status == RECOVERY_NETWORK_ADDRESS_UNPARSABLE);
  const std::string Form = Given.size() <= 18 ? Canonical(Given) : "";
  in_addr Expected = {};
  const bool Valid = !Form.empty() && inet_pton(AF_INET, Form.c_str(), &Expected) == 1;
  Check(Valid == (Status == EFI_SUCCESS));
  if (Valid) {
    Check(std::memcmp(&Expected, Address.Addr, 4) == 0);
  }
  return 0;
}
