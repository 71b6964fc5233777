// The simulated HII database and string services, driven through the protocols a driver
// locates: package lists in their binary form go in, strings come out with the sizes and statuses
// of the UEFI interface, and lists that do not hold together are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/HiiPackageFormat.h"
#include "support/SimulatorTest.h"

namespace {

// Two list GUIDs that only need to differ. The database refuses a second list under a GUID it
// already holds, so a test that registers two lists needs both.
constexpr EFI_GUID LIST_A = {0x2a1c0f44, 0x5d43, 0x4c4f, {0x9f, 0x6e, 0x10, 0x3b, 0x55, 0x7a, 0x01, 0x21}};
constexpr EFI_GUID LIST_B = {0x7be0d1a9, 0x0c2e, 0x4f5e, {0xa1, 0x44, 0x6e, 0x2b, 0x90, 0x13, 0x77, 0x02}};

using Bytes = std::vector<UINT8>;

// Low byte first, since multi-byte fields of the HII format are little-endian: 0x0108 goes out as
// 08 01.
void Put16(Bytes &Out, UINT16 Value) {
  Out.push_back(UINT8(Value));
  Out.push_back(UINT8(Value >> 8));
}
void Put32(Bytes &Out, UINT32 Value) {
  Put16(Out, UINT16(Value));
  Put16(Out, UINT16(Value >> 16));
}
// Two bytes for each UTF-16 unit, then a two-byte zero; u"one" takes 8 bytes.
void PutText(Bytes &Out, const std::u16string &Text) {
  for (char16_t Char : Text) {
    Put16(Out, Char);
  }
  Put16(Out, 0);
}
// One string block: the type byte followed by the terminated text. It takes the next free id when
// the package is read, so its place among the blocks decides its number.
Bytes Ucs2Block(const std::u16string &Text) {
  Bytes Block{EFI_HII_SIBT_STRING_UCS2};
  PutText(Block, Text);
  return Block;
}

// A string package written out by hand, blocks as given (the caller ends them).
Bytes StringPackage(const std::string &Language, const Bytes &Blocks) {
  Bytes Out;
  // The fixed part is the 46 bytes written below (three words, a 32-byte language window and a
  // 2-byte name id), and the tag with its terminator follows. For "en-US" that makes 46 + 5 + 1 =
  // 52.
  UINT32 HdrSize = UINT32(sizeof(EFI_HII_STRING_PACKAGE_HDR) + Language.size() + 1);
  // A package header is one word with the length in the low 24 bits and the type in the top 8. The
  // length counts the header too: 52 bytes of header and 10 of blocks give 62.
  Put32(Out, UINT32(HdrSize + Blocks.size()) | (UINT32(EFI_HII_PACKAGE_STRINGS) << 24));
  Put32(Out, HdrSize);
  // The second of the two equal words is the offset of the string blocks, counted from the start
  // of the package. They follow the header directly, so it equals the header size.
  Put32(Out, HdrSize);
  // The language window, 16 units of zero.
  Out.resize(Out.size() + 32);
  Put16(Out, 1);
  Out.insert(Out.end(), Language.begin(), Language.end());
  Out.push_back(0);
  Out.insert(Out.end(), Blocks.begin(), Blocks.end());
  return Out;
}

// Lays out a whole list: GUID at offset 0, total length at 16, packages from 20 and a 4-byte end
// package last. The packages go in unchecked, which lets a test pass in broken ones.
Bytes PackageList(const EFI_GUID &Guid, const std::vector<Bytes> &Packages) {
  Bytes Out(sizeof(EFI_GUID));
  std::memcpy(Out.data(), &Guid, sizeof(EFI_GUID));
  // Holds the place of the total length, which is known only once the end package is written and
  // is then patched in at offset 16.
  Put32(Out, 0);
  for (const Bytes &Package : Packages) {
    Out.insert(Out.end(), Package.begin(), Package.end());
  }
  Put32(Out, 4 | (UINT32(EFI_HII_PACKAGE_END) << 24));
  UINT32 Length = UINT32(Out.size());
  std::memcpy(Out.data() + 16, &Length, 4);
  return Out;
}

// The decoded form of a string package, for the encoder to turn into bytes. Ids are given outright
// here, so gaps are possible, unlike in StringPackage, where they follow from the order of the
// blocks.
sim::HiiStringPackage Strings(const std::string &Language, std::map<EFI_STRING_ID, std::u16string> Texts) {
  sim::HiiStringPackage Package;
  Package.Language = Language;
  // The format has room for exactly 16 window units.
  Package.LanguageWindow.assign(16, u'\0');
  // The id of the string that holds the language's own name, which is why the lists below keep
  // "English" and "Français" under id 1.
  Package.LanguageName = 1;
  Package.Strings = std::move(Texts);
  return Package;
}

// Two languages; id 3 exists only in English.
Bytes TwoLanguageList(const EFI_GUID &Guid) {
  return PackageList(Guid, {sim::EncodeStringPackage(Strings("en-US", {{1, u"English"}, {2, u"Hello"}, {3, u"Only"}})),
                            sim::EncodeStringPackage(Strings("fr-FR", {{1, u"Français"}, {2, u"Bonjour"}}))});
}

// Installs the HII services into a fresh simulator and reaches them through LocateProtocol, as a
// driver would. The helpers wrap the protocol calls so that a test can state just the handle, id
// and language it cares about.
class HiiDatabaseTest : public SimulatorTest {
protected:
  void SetUp() override {
    // The base has to come first: the simulator's boot services are used by the lines that follow.
    SimulatorTest::SetUp();
    ASSERT_EQ(Sim.Hii.Install(Sim.BootServices()), EFI_SUCCESS);
    VOID *Interface = nullptr;
    ASSERT_EQ(gBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
    Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
    ASSERT_EQ(gBS->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
    StringService = static_cast<EFI_HII_STRING_PROTOCOL *>(Interface);
  }

  // The protocol takes a pointer and no size, so the length word inside the list is what tells the
  // database how far to read.
  EFI_STATUS Add(const Bytes &List, EFI_HII_HANDLE *Handle) {
    return Database->NewPackageList(Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                    nullptr, Handle);
  }
  EFI_HII_HANDLE AddOrFail(const Bytes &List) {
    EFI_HII_HANDLE Handle = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(Add(List, &Handle), EFI_SUCCESS);
    return Handle;
  }
  // Gives the text on success and an empty string on an error, so a caller that expects a failure
  // must look at Status. The buffer holds 63 characters and the terminator.
  std::u16string Fetch(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char *Language, EFI_STATUS *Status) {
    CHAR16 Buffer[64] = {};
    // Sizes in this protocol are in bytes, not characters: 128 here.
    UINTN Size = sizeof(Buffer);
    *Status = StringService->GetString(StringService, Language, Handle, Id, Buffer, &Size, nullptr);
    return EFI_ERROR(*Status) ? std::u16string() : std::u16string(Buffer);
  }
  std::string Languages(EFI_HII_HANDLE Handle) {
    char Buffer[128] = {};
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(StringService->GetLanguages(StringService, Handle, Buffer, &Size), EFI_SUCCESS);
    return Buffer;
  }

  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *StringService = nullptr;
};

TEST_F(HiiDatabaseTest, RegisteredListAnswersItsLanguagesAndStrings) {
  EFI_HII_HANDLE Handle = AddOrFail(TwoLanguageList(LIST_A));
  EXPECT_EQ(Languages(Handle), "en-US;fr-FR");
  EFI_STATUS Status;
  EXPECT_EQ(Fetch(Handle, 2, "fr-FR", &Status), u"Bonjour");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Fetch(Handle, 1, "en-US", &Status), u"English");
  // Find answers -1 when no entry matches.
  EXPECT_NE(Sim.Log.Find("HiiNewPackageList", sim::GuidText(LIST_A) + " languages=en-US;fr-FR"), -1);
}

// Two failures are kept apart: an id that some other language of the list holds gives
// EFI_INVALID_LANGUAGE, while an id held by none gives EFI_NOT_FOUND. Id 3 asked in French is the
// first kind, id 9 the second.
TEST_F(HiiDatabaseTest, GetStringStatuses) {
  EFI_HII_HANDLE Handle = AddOrFail(TwoLanguageList(LIST_A));
  struct Case {
    const char *Name;
    EFI_HII_HANDLE Handle;
    EFI_STRING_ID Id;
    const char *Language;
    EFI_STATUS Expected;
  } Cases[] = {
      {"language the list lacks", Handle, 2, "de-DE", EFI_INVALID_LANGUAGE},
      {"string held only in another language", Handle, 3, "fr-FR", EFI_INVALID_LANGUAGE},
      {"id no language holds", Handle, 9, "en-US", EFI_NOT_FOUND},
      {"id zero", Handle, 0, "en-US", EFI_NOT_FOUND},
      {"handle that is not a list", reinterpret_cast<EFI_HII_HANDLE>(&Handle), 2, "en-US", EFI_NOT_FOUND},
      {"no language", Handle, 2, nullptr, EFI_INVALID_PARAMETER},
  };
  // Each case names itself in the failure message, since they share one expectation.
  for (const Case &C : Cases) {
    EFI_STATUS Status;
    Fetch(C.Handle, C.Id, C.Language, &Status);
    EXPECT_EQ(Status, C.Expected) << C.Name;
  }
}

TEST_F(HiiDatabaseTest, GetStringReportsTheSizeItNeeds) {
  EFI_HII_HANDLE Handle = AddOrFail(TwoLanguageList(LIST_A));
  // Size zero with no buffer is the usual way to ask for the size.
  UINTN Size = 0;
  EXPECT_EQ(StringService->GetString(StringService, "fr-FR", Handle, 2, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The terminator counts: seven letters and a zero are 8 units, 16 bytes.
  EXPECT_EQ(Size, sizeof(u"Bonjour"));
  // Six bytes, too few for the 16 needed; the call must still report the full size rather than the
  // part that would fit.
  CHAR16 Short[3];
  Size = sizeof(Short);
  EXPECT_EQ(StringService->GetString(StringService, "fr-FR", Handle, 2, Short, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(u"Bonjour"));
  // A null buffer is accepted only together with size zero. Claiming 4 bytes behind it is a
  // caller's error, reported ahead of the size being too small.
  Size = 4;
  EXPECT_EQ(StringService->GetString(StringService, "fr-FR", Handle, 2, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabaseTest, SetStringChangesOneLanguageOfAnExistingId) {
  EFI_HII_HANDLE Handle = AddOrFail(TwoLanguageList(LIST_A));
  EXPECT_EQ(StringService->SetString(StringService, Handle, 2, "fr-FR", u"Salut", nullptr), EFI_SUCCESS);
  // SetString replaces and does not add. Id 3 exists in English only, so setting it in French
  // fails, and with EFI_NOT_FOUND where GetString answers EFI_INVALID_LANGUAGE.
  EXPECT_EQ(StringService->SetString(StringService, Handle, 3, "fr-FR", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(StringService->SetString(StringService, Handle, 2, "de-DE", u"x", nullptr), EFI_NOT_FOUND);
  EFI_STATUS Status;
  EXPECT_EQ(Fetch(Handle, 2, "fr-FR", &Status), u"Salut");
  // The same id in the other language keeps its text.
  EXPECT_EQ(Fetch(Handle, 2, "en-US", &Status), u"Hello");
  EXPECT_NE(Sim.Log.Find("HiiSetString", "id=0x2 language=fr-FR"), -1);
}

TEST_F(HiiDatabaseTest, NewStringTakesAnIdFreeInEveryLanguage) {
  EFI_HII_HANDLE Handle = AddOrFail(TwoLanguageList(LIST_A));
  EFI_STRING_ID Id = 0;
  EXPECT_EQ(StringService->NewString(StringService, Handle, &Id, "fr-FR", nullptr, u"Nouveau", nullptr), EFI_SUCCESS);
  // French alone would have 3 free, but English uses it, and one id must mean the same string in
  // each language. The first id free in both is 4.
  EXPECT_EQ(Id, 4);
  EFI_STATUS Status;
  EXPECT_EQ(Fetch(Handle, 4, "fr-FR", &Status), u"Nouveau");
}

TEST_F(HiiDatabaseTest, ListingFindsListsInRegistrationOrderAndRemovalForgetsThem) {
  EFI_HII_HANDLE First = AddOrFail(TwoLanguageList(LIST_A));
  EFI_HII_HANDLE Second = AddOrFail(TwoLanguageList(LIST_B));
  UINTN Size = 0;
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  // Size now holds the bytes needed for both handles and goes into the next call as the buffer's
  // size.
  ASSERT_EQ(Size, 2 * sizeof(EFI_HII_HANDLE));
  EFI_HII_HANDLE Handles[2] = {};
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_STRINGS, nullptr, &Size, Handles), EFI_SUCCESS);
  EXPECT_EQ(Handles[0], First);
  EXPECT_EQ(Handles[1], Second);
  // The type narrows the search; neither list has a forms package, so the answer is EFI_NOT_FOUND
  // rather than an empty success.
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Handles), EFI_NOT_FOUND);

  EXPECT_EQ(Database->RemovePackageList(Database, First), EFI_SUCCESS);
  // A removed handle is treated like one that never existed, by a second removal and by GetString
  // below.
  EXPECT_EQ(Database->RemovePackageList(Database, First), EFI_NOT_FOUND);
  EFI_STATUS Status;
  Fetch(First, 2, "en-US", &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_NE(Sim.Log.Find("HiiRemovePackageList", sim::GuidText(LIST_A)), -1);
}

TEST_F(HiiDatabaseTest, ASecondListUnderARegisteredGuidIsRefused) {
  AddOrFail(TwoLanguageList(LIST_A));
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(Add(TwoLanguageList(LIST_A), &Handle), EFI_INVALID_PARAMETER);
  // The refused list leaves no trace; the first remains the only one.
  EXPECT_EQ(Sim.Hii.Handles().size(), 1u);
}

TEST_F(HiiDatabaseTest, ExportGivesTheListBackInTheSameFormat) {
  EFI_HII_HANDLE Handle = AddOrFail(TwoLanguageList(LIST_A));
  // Changing a string before the export shows that the bytes come from the current contents and
  // not from the list as it was registered.
  ASSERT_EQ(StringService->SetString(StringService, Handle, 2, "en-US", u"Hi", nullptr), EFI_SUCCESS);
  UINTN Size = 0;
  // The first call yields the size, the second fills a buffer of exactly that size.
  ASSERT_EQ(Database->ExportPackageLists(Database, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Exported(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, Handle, &Size,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())),
            EFI_SUCCESS);
  std::optional<sim::HiiPackageList> Parsed = sim::ParsePackageList(Exported.data(), Exported.size());
  ASSERT_TRUE(Parsed);
  EXPECT_EQ(std::memcmp(&Parsed->Guid, &LIST_A, sizeof(EFI_GUID)), 0);
  ASSERT_EQ(Parsed->Packages.size(), 2u);
  // Packages keep their registered order, English first.
  EXPECT_EQ(Parsed->Packages[0].Strings.Strings.at(2), u"Hi");
  EXPECT_EQ(Parsed->Packages[1].Strings.Strings.at(1), u"Français");
}

// The database keeps each list's exported form between changes; every change made after an export
// shows in the next one.
TEST_F(HiiDatabaseTest, AnExportAfterAChangeHoldsTheChange) {
  EFI_HII_HANDLE Handle = AddOrFail(TwoLanguageList(LIST_A));
  // Exports the list in two calls and parses the result, so each use below sees the database as it
  // is at that moment.
  const auto Export = [&] {
    UINTN Size = 0;
    EXPECT_EQ(Database->ExportPackageLists(Database, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes Exported(Size);
    EXPECT_EQ(Database->ExportPackageLists(Database, Handle, &Size,
                                           reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())),
              EFI_SUCCESS);
    std::optional<sim::HiiPackageList> Parsed = sim::ParsePackageList(Exported.data(), Exported.size());
    EXPECT_TRUE(Parsed);
    return Parsed.value_or(sim::HiiPackageList{});
  };
  // Exporting before any change matters: without it there would be no earlier form that the next
  // export could wrongly repeat.
  ASSERT_EQ(Export().Packages.size(), 2u);
  ASSERT_EQ(StringService->SetString(StringService, Handle, 2, "en-US", u"Hi", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Export().Packages.at(0).Strings.Strings.at(2), u"Hi");
  EFI_STRING_ID Id = 0;
  // No package holds de-DE yet, so NewString has to add one, which takes the count from 2 to 3.
  ASSERT_EQ(StringService->NewString(StringService, Handle, &Id, "de-DE", nullptr, u"Neu", nullptr), EFI_SUCCESS);
  ASSERT_EQ(Export().Packages.size(), 3u) << "the new language's package";
  // An update carrying only a French package, under the same list GUID.
  const Bytes Update = PackageList(LIST_A, {sim::EncodeStringPackage(Strings("fr-FR", {{1, u"Autre"}}))});
  ASSERT_EQ(Database->UpdatePackageList(Database, Handle,
                                        reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.data())),
            EFI_SUCCESS);
  bool Replaced = false;
  // The packages are searched, as the update may have moved the French one. The loop binds to a
  // data member of the returned temporary, which keeps the whole list alive until the loop ends.
  for (const sim::HiiPackage &Package : Export().Packages) {
    // The language is compared first because at(1) throws for a package without id 1.
    Replaced = Replaced || (Package.Strings.PrimaryLanguage() == "fr-FR" && Package.Strings.Strings.at(1) == u"Autre");
  }
  EXPECT_TRUE(Replaced) << "the updated package";
}

// Every block kind that carries ids: the numbering the database gives must match the one the
// UEFI format defines, gaps and duplicates included.
TEST_F(HiiDatabaseTest, StringBlocksAreNumberedInOrder) {
  Bytes Blocks = Ucs2Block(u"one");
  // A skip block uses up ids without storing strings, here two of them.
  Blocks.insert(Blocks.end(), {EFI_HII_SIBT_SKIP1, 2}); // ids 2, 3
  Blocks.push_back(EFI_HII_SIBT_STRINGS_UCS2);          // ids 4, 5
  Put16(Blocks, 2);
  PutText(Blocks, u"four");
  PutText(Blocks, u"five");
  Blocks.push_back(EFI_HII_SIBT_DUPLICATE); // id 6 = id 1
  Put16(Blocks, 1);
  // The length 5 counts the block's three leading bytes as well as the two of data. A reader that
  // took it for the data alone would step over the blocks behind it.
  Blocks.insert(Blocks.end(), {EFI_HII_SIBT_EXT1, EFI_HII_SIBT_FONT, 5, 0xAA, 0xBB});  // no id
  Blocks.insert(Blocks.end(), {EFI_HII_SIBT_STRING_SCSU, 's', 'e', 'v', 'e', 'n', 0}); // id 7
  Blocks.push_back(EFI_HII_SIBT_SKIP2);                                                // ids 8..0x107
  Put16(Blocks, 0x100);
  Blocks.push_back(EFI_HII_SIBT_STRING_UCS2_FONT); // id 0x108, font 0
  Blocks.push_back(0);
  PutText(Blocks, u"late");
  Blocks.push_back(EFI_HII_SIBT_END);
  EFI_HII_HANDLE Handle = AddOrFail(PackageList(LIST_A, {StringPackage("en-US", Blocks)}));

  const std::map<EFI_STRING_ID, std::u16string> Expected = {{1, u"one"}, {4, u"four"},  {5, u"five"},
                                                            {6, u"one"}, {7, u"seven"}, {0x108, u"late"}};
  // Comparing the whole map also catches strings stored under ids that should be gaps, which
  // looking up single ids would miss.
  EXPECT_EQ(Sim.Hii.Find(Handle)->Packages.at(0).Strings.Strings, Expected);
  EFI_STATUS Status;
  Fetch(Handle, 2, "en-US", &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

// Each case breaks one rule of the format in an otherwise good list.
TEST_F(HiiDatabaseTest, MalformedListsAreRefused) {
  // A list of 86 bytes: 20 of list header, a 62-byte package (52 of header, 9 for "one", 1 for the
  // end block) and the 4-byte end package. The offsets used by the cases rest on this layout.
  const Bytes Good = PackageList(LIST_A, {StringPackage("en-US", [] {
                                   Bytes Blocks = Ucs2Block(u"one");
                                   Blocks.push_back(EFI_HII_SIBT_END);
                                   return Blocks;
                                 }())});
  constexpr size_t Package = 20;                                              // first package in the list
  constexpr size_t Blocks = Package + sizeof(EFI_HII_STRING_PACKAGE_HDR) + 6; // after "en-US\0"
  auto Set32 = [](Bytes &List, size_t At, UINT32 Value) { std::memcpy(List.data() + At, &Value, 4); };
  // Rewrites the length but keeps the type, so a case fails for its length alone.
  auto PackageWord = [&](Bytes &List, UINT32 Length) {
    Set32(List, Package, Length | (UINT32(EFI_HII_PACKAGE_STRINGS) << 24));
  };
  // The list less its 20-byte header and 4-byte end package: 86 - 24 = 62.
  UINT32 PackageLength = UINT32(Good.size() - 24);
  struct Case {
    const char *Name;
    std::function<void(Bytes &)> Break;
  } Cases[] = {
      {"list shorter than a header and end package", [&](Bytes &L) { Set32(L, 16, 20); }},
      {"list length cuts the end package", [&](Bytes &L) { Set32(L, 16, UINT32(L.size() - 2)); }},
      {"package length zero", [&](Bytes &L) { PackageWord(L, 0); }},
      {"package longer than the list", [&](Bytes &L) { PackageWord(L, PackageLength + 8); }},
      {"no end package", [&](Bytes &L) { L[L.size() - 1] = EFI_HII_PACKAGE_FORMS; }},
      {"bytes after the end package",
       [&](Bytes &L) {
         // The length must grow as well, or the added bytes would lie outside the list and go
         // unread.
         L.insert(L.end(), 4, 0);
         Set32(L, 16, UINT32(L.size()));
       }},
      {"string header shorter than its fixed part", [&](Bytes &L) { Set32(L, Package + 4, 40); }},
      {"language tag without terminator", [&](Bytes &L) { L[Blocks - 1] = 'X'; }},
      {"string blocks start past the package", [&](Bytes &L) { Set32(L, Package + 8, PackageLength); }},
      {"string without terminator",
       [&](Bytes &L) {
         // The string's terminator becomes an 'x', and one byte is left in the package, too few
         // for another 16-bit unit.
         L[L.size() - 7] = 'x';
         L[L.size() - 5] = EFI_HII_SIBT_STRING_UCS2;
       }},
      {"unknown block type", [&](Bytes &L) { L[Blocks] = 0x7E; }},
      {"last block runs past the package", [&](Bytes &L) { L[L.size() - 5] = EFI_HII_SIBT_SKIP1; }},
      {"duplicate of an id not yet defined",
       [&](Bytes &L) {
         L[Blocks] = EFI_HII_SIBT_DUPLICATE;
         // The low byte of the id. The high byte is that of the 'o' it overwrites, zero, so the
         // block refers to id 9 while no id is defined.
         L[Blocks + 1] = 9;
       }},
  };
  EFI_HII_HANDLE Handle = nullptr;
  for (const Case &C : Cases) {
    // A fresh copy each time, so the damage of one case does not carry into the next.
    Bytes List = Good;
    C.Break(List);
    EXPECT_EQ(Add(List, &Handle), EFI_INVALID_PARAMETER) << C.Name;
  }
  EXPECT_TRUE(Sim.Hii.Handles().empty());
  // Shows that the refusals above come from the damage and not from the list they started with.
  EXPECT_EQ(Add(Good, &Handle), EFI_SUCCESS) << "the unbroken list";
  EXPECT_EQ(Database->NewPackageList(Database, nullptr, nullptr, &Handle), EFI_INVALID_PARAMETER);
}

} // namespace
