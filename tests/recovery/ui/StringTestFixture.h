// What the string tests share: a simulator with the HII services installed, the platform language
// set the way the setup browser stores it, and strings taken back from the driver code as host
// strings with their pool freed.
#pragma once

#include <string>
#include <vector>

#include "platform/lib/Memory.h"
#include "support/SimulatorTest.h"

class StringTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Sim.Hii.Install(Sim.BootServices()), EFI_SUCCESS);
  }
  // The value as stored, terminator included, unless a test gives other bytes.
  void SetPlatformLanguage(const std::string &Tag) {
    std::vector<UINT8> Bytes(Tag.begin(), Tag.end());
    Bytes.push_back(0);
    SetPlatformLanguageBytes(Bytes);
  }
  void SetPlatformLanguageBytes(std::vector<UINT8> Bytes) {
    Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 6, std::move(Bytes));
  }
  // Null becomes the marker "(none)", so expectations can say so.
  static std::u16string Take(CHAR16 *Text) {
    if (Text == nullptr) {
      return u"(none)";
    }
    std::u16string Copy(Text);
    FreePool(Text);
    return Copy;
  }
  static std::string TakeAscii(CHAR8 *Text) {
    if (Text == nullptr) {
      return "(none)";
    }
    std::string Copy(Text);
    FreePool(Text);
    return Copy;
  }
};
