/*
 * Serves the HII database and string protocols from an in-memory list of registrations. A protocol
 * call enters through a plain function in the table, which finds the owning HiiDatabase from This
 * and forwards to the method that does the work. Package lists are decoded on entry and kept
 * decoded, so string calls edit maps, and the binary form is rebuilt only when a list is exported.
 * Handles are the addresses of registrations, looked up by comparison before use. Methods that
 * change a list's packages must drop its cached export, or later exports would return old bytes.
 */
#include "HiiDatabase.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "../lib/Guid.h"

namespace sim {

// One registered package list with the driver handle it was registered for. Its own address serves
// as the EFI_HII_HANDLE, so it must stay at one place in memory from registration to removal.
struct HiiDatabase::Registration {
  HiiPackageList List;
  EFI_HANDLE DriverHandle;
  // The list as ExportPackageLists hands it out, made again only after a change: drivers export
  // whole lists to find one by GUID, and a test that runs a boot hundreds of times would spend
  // most of its time encoding the same strings.
  mutable std::optional<std::vector<UINT8>> Exported;
};

namespace {

// The cast works because Protocol is the first member of the interface struct, so both share one
// address. This must therefore point at the table inside a HiiDatabase; a copy of the protocol
// table alone has no Owner behind it. Owner is a pointer to a non-const database, so changing
// calls work through a const This.
HiiDatabase &Owner(const EFI_HII_DATABASE_PROTOCOL *This) {
  return *reinterpret_cast<const HiiDatabase::DatabaseInterface *>(This)->Owner;
}
HiiDatabase &Owner(const EFI_HII_STRING_PROTOCOL *This) {
  return *reinterpret_cast<const HiiDatabase::StringInterface *>(This)->Owner;
}

// The protocol tables hold plain EFIAPI function pointers, which cannot be C++ member functions.
// These adapters bridge the two, and some reorder the arguments or drop ones the database does not
// use.
EFI_STATUS EFIAPI NewPackageListMember(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                       EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  return Owner(This).NewPackageList(List, DriverHandle, Handle);
}
EFI_STATUS EFIAPI RemovePackageListMember(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  return Owner(This).RemovePackageList(Handle);
}
EFI_STATUS EFIAPI UpdatePackageListMember(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                          const EFI_HII_PACKAGE_LIST_HEADER *List) {
  return Owner(This).UpdatePackageList(Handle, List);
}
EFI_STATUS EFIAPI ListPackageListsMember(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 Type, const EFI_GUID *Guid,
                                         UINTN *Length, EFI_HII_HANDLE *Handle) {
  return Owner(This).ListPackageLists(Type, Guid, Length, Handle);
}
EFI_STATUS EFIAPI ExportPackageListsMember(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                           UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return Owner(This).ExportPackageLists(Handle, BufferSize, Buffer);
}
// Notifications are not offered: registering is refused, so no notify handle is ever given out and
// unregistering can only answer EFI_NOT_FOUND.
EFI_STATUS EFIAPI RegisterPackageNotifyMember(const EFI_HII_DATABASE_PROTOCOL *, UINT8, const EFI_GUID *,
                                              EFI_HII_DATABASE_NOTIFY, EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnregisterPackageNotifyMember(const EFI_HII_DATABASE_PROTOCOL *, EFI_HANDLE) { return EFI_NOT_FOUND; }
// The simulated platform has no keyboard layouts.
EFI_STATUS EFIAPI FindKeyboardLayoutsMember(const EFI_HII_DATABASE_PROTOCOL *, UINT16 *Length, EFI_GUID *) {
  if (Length == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Length = 0;
  // Length is set to 0 before this return, so a caller that looks only at the size also sees an
  // empty answer.
  return EFI_NOT_FOUND;
}
// A null Length is rejected first; otherwise the answer is EFI_NOT_FOUND whatever layout is asked
// for, and Length is left as it was.
EFI_STATUS EFIAPI GetKeyboardLayoutMember(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *, UINT16 *Length,
                                          EFI_HII_KEYBOARD_LAYOUT *) {
  return Length == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI SetKeyboardLayoutMember(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *KeyGuid) {
  return KeyGuid == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI GetPackageListHandleMember(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                             EFI_HANDLE *DriverHandle) {
  return Owner(This).GetPackageListHandle(Handle, DriverHandle);
}

// The font argument is accepted and dropped, in line with GetString, which reports no font
// information.
EFI_STATUS EFIAPI NewStringMember(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, EFI_STRING_ID *Id,
                                  const CHAR8 *Language, const CHAR16 *LanguageName, const CHAR16 *String,
                                  const EFI_FONT_INFO *) {
  return Owner(This).NewString(List, Id, Language, LanguageName, String);
}
EFI_STATUS EFIAPI GetStringMember(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE List,
                                  EFI_STRING_ID Id, EFI_STRING String, UINTN *Size, EFI_FONT_INFO **FontInfo) {
  return Owner(This).GetString(Language, List, Id, String, Size, FontInfo);
}
EFI_STATUS EFIAPI SetStringMember(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                                  const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *) {
  return Owner(This).SetString(List, Id, Language, String);
}
EFI_STATUS EFIAPI GetLanguagesMember(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, CHAR8 *Languages,
                                     UINTN *Size) {
  return Owner(This).GetLanguages(List, Languages, Size);
}
EFI_STATUS EFIAPI GetSecondaryLanguagesMember(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List,
                                              const CHAR8 *Primary, CHAR8 *Secondary, UINTN *Size) {
  return Owner(This).GetSecondaryLanguages(List, Primary, Secondary, Size);
}

// The caller's buffer receives Bytes when it is large enough; either way Size says how many
// bytes the answer takes.
EFI_STATUS CopyOut(const void *Bytes, size_t Length, void *Buffer, UINTN *Size) {
  // Nothing is copied when the buffer is short, not even a part. With a 10-byte answer and *Size
  // of 4, *Size becomes 10 and the caller can allocate that much and call again. Size must not be
  // null here; callers check that with BadSizedBuffer.
  if (*Size < Length) {
    *Size = Length;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Bytes, Length);
  *Size = Length;
  return EFI_SUCCESS;
}
// A null buffer is accepted when *Size is 0, which is how callers ask for the needed size: the
// call then passes this check and CopyOut answers EFI_BUFFER_TOO_SMALL for any non-empty answer.
bool BadSizedBuffer(const void *Buffer, const UINTN *Size) {
  return Size == nullptr || (*Size > 0 && Buffer == nullptr);
}

// Builds the semicolon-separated form in which HII passes language lists: "en-US" and "de-DE"
// become "en-US;de-DE". No tags give an empty string.
std::string Join(const std::vector<std::string> &Tags) {
  std::string Joined;
  for (const std::string &Tag : Tags) {
    Joined += (Joined.empty() ? "" : ";") + Tag;
  }
  return Joined;
}

// Gives one tag per string package in package order, without removing duplicates; packages of
// other types are skipped.
std::vector<std::string> PrimaryLanguages(const HiiPackageList &List) {
  std::vector<std::string> Tags;
  for (const HiiPackage &Package : List.Packages) {
    if (Package.Type == EFI_HII_PACKAGE_STRINGS) {
      Tags.push_back(Package.Strings.PrimaryLanguage());
    }
  }
  return Tags;
}

// Lets GetString tell an id that is missing from one language from an id that no language of the
// list holds.
bool HasStringAnywhere(const HiiPackageList &List, EFI_STRING_ID Id) {
  return std::any_of(List.Packages.begin(), List.Packages.end(), [Id](const HiiPackage &Package) {
    return Package.Type == EFI_HII_PACKAGE_STRINGS && Package.Strings.Strings.count(Id) != 0;
  });
}

// Handles must come from this same Database and still be registered, because the result of Find is
// dereferenced without a null check. NewPackageList meets this by passing a fresh Handles()
// result.
bool GuidRegistered(const std::vector<EFI_HII_HANDLE> &Handles, const HiiDatabase &Database, const EFI_GUID &Guid) {
  return std::any_of(Handles.begin(), Handles.end(),
                     [&](EFI_HII_HANDLE Handle) { return CompareGuid(&Database.Find(Handle)->Guid, &Guid); });
}

} // namespace

HiiDatabase::HiiDatabase(Timeline &Log) : Log_(Log) {
  // The tables are filled by position, so the order of the functions must match the member order
  // of the protocol structs. The owners are set to this, which ties both tables to this object's
  // address.
  Database.Protocol = EFI_HII_DATABASE_PROTOCOL{
      NewPackageListMember,     RemovePackageListMember,     UpdatePackageListMember,       ListPackageListsMember,
      ExportPackageListsMember, RegisterPackageNotifyMember, UnregisterPackageNotifyMember, FindKeyboardLayoutsMember,
      GetKeyboardLayoutMember,  SetKeyboardLayoutMember,     GetPackageListHandleMember};
  Database.Owner = this;
  Strings.Protocol = EFI_HII_STRING_PROTOCOL{NewStringMember, GetStringMember, SetStringMember, GetLanguagesMember,
                                             GetSecondaryLanguagesMember};
  Strings.Owner = this;
}

// Defined here rather than in the header because destroying the unique_ptr elements needs the
// complete Registration type, which only this source file has.
HiiDatabase::~HiiDatabase() = default;

EFI_STATUS HiiDatabase::Install(EFI_BOOT_SERVICES *BootServices) {
  if (BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null handle makes the first install create a new handle and store it here; the second
  // install then adds the string protocol to that same handle. The boot services receive pointers
  // into this object, so it must outlive their use.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootServices->InstallProtocolInterface(&Handle, &EFI_HII_DATABASE_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, &Database.Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BootServices->InstallProtocolInterface(&Handle, &EFI_HII_STRING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &Strings.Protocol);
}

std::vector<EFI_HII_HANDLE> HiiDatabase::Handles() const {
  std::vector<EFI_HII_HANDLE> Handles;
  for (const auto &List : Lists_) {
    Handles.push_back(List.get());
  }
  return Handles;
}

// The returned pointer goes into the registration itself, so it shows later changes to the list
// and is invalid once the list is removed. An unknown handle gives null.
const HiiPackageList *HiiDatabase::Find(EFI_HII_HANDLE Handle) const {
  Registration *Found = FindRegistration(Handle);
  return Found == nullptr ? nullptr : &Found->List;
}

// Compares addresses and never dereferences the caller's handle, so a null handle or one that
// matches no live registration simply yields null. It is a linear search, and being const it still
// returns a registration that the caller can change.
HiiDatabase::Registration *HiiDatabase::FindRegistration(EFI_HII_HANDLE Handle) const {
  for (const auto &List : Lists_) {
    if (List.get() == Handle) {
      return List.get();
    }
  }
  return nullptr;
}

// The tag must match exactly, including case, and the first matching package wins. The result
// points into the Packages vector, so adding or erasing packages may invalidate it.
HiiStringPackage *HiiDatabase::FindLanguage(Registration &List, const std::string &Language) const {
  for (HiiPackage &Package : List.List.Packages) {
    if (Package.Type == EFI_HII_PACKAGE_STRINGS && Package.Strings.PrimaryLanguage() == Language) {
      return &Package.Strings;
    }
  }
  return nullptr;
}

// A package-list GUID names one list in the database: a second list under a GUID that is already
// registered is refused, which is why drivers look for an existing registration first.
EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                       EFI_HII_HANDLE *Handle) {
  if (PackageList == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(PackageList);
  // The length comes from the list's own header, so that header must be readable before parsing
  // can judge the rest. A list that does not parse and one whose GUID is already present get the
  // same status and the same log entry.
  std::optional<HiiPackageList> Parsed = ParsePackageList(Bytes, PackageList->PackageLength);
  if (!Parsed || GuidRegistered(Handles(), *this, Parsed->Guid)) {
    Log_.Record("HiiNewPackageList", GuidText(PackageList->PackageListGuid) + " refused");
    return EFI_INVALID_PARAMETER;
  }
  // The languages are gathered before the next statement moves the parsed list away. Each
  // registration is allocated separately, so growth of Lists_ moves only the pointers and handles
  // already given out stay valid.
  std::string Languages = Join(PrimaryLanguages(*Parsed));
  Lists_.push_back(std::make_unique<Registration>(Registration{std::move(*Parsed), DriverHandle, std::nullopt}));
  *Handle = Lists_.back().get();
  Log_.Record("HiiNewPackageList", GuidText(PackageList->PackageListGuid) + " languages=" + Languages);
  return EFI_SUCCESS;
}

// The packages of the new list take the place of the registered packages of the same types; a
// string package replaces the one of its language only. The list keeps its handle and GUID.
EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  Registration *List = FindRegistration(Handle);
  if (PackageList == nullptr || List == nullptr) {
    return PackageList == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  std::optional<HiiPackageList> Parsed =
      ParsePackageList(reinterpret_cast<const UINT8 *>(PackageList), PackageList->PackageLength);
  if (!Parsed) {
    Log_.Record("HiiUpdatePackageList", GuidText(List->List.Guid) + " refused");
    return EFI_INVALID_PARAMETER;
  }
  // Dropped only after the new list has parsed, so a refused update leaves both the packages and
  // the cached export untouched.
  List->Exported.reset();
  auto &Packages = List->List.Packages;
  // All removals happen before the first addition. If each new package were added right after its
  // removal pass, a second new package of the same type would erase the first. For example, two
  // new GUID packages replace all the old GUID packages and both stay.
  for (const HiiPackage &New : Parsed->Packages) {
    Packages.erase(std::remove_if(Packages.begin(), Packages.end(),
                                  [&New](const HiiPackage &Old) {
                                    // For string packages the language must match too: an update
                                    // with only "de-DE" strings leaves the "en-US" package in
                                    // place. Other types are matched by type alone, so GUID
                                    // packages are replaced whatever their own GUIDs are.
                                    return Old.Type == New.Type &&
                                           (New.Type != EFI_HII_PACKAGE_STRINGS ||
                                            Old.Strings.PrimaryLanguage() == New.Strings.PrimaryLanguage());
                                  }),
                   Packages.end());
  }
  // Moving from the parsed packages is possible only now, since the loop above still needed their
  // types and languages. Moving empties the elements but not the vector, so the count logged below
  // stays right.
  for (HiiPackage &New : Parsed->Packages) {
    Packages.push_back(std::move(New));
  }
  Log_.Record("HiiUpdatePackageList",
              GuidText(List->List.Guid) + " packages=" + std::to_string(Parsed->Packages.size()));
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle) {
  auto Found = std::find_if(Lists_.begin(), Lists_.end(), [Handle](const auto &List) { return List.get() == Handle; });
  if (Found == Lists_.end()) {
    return EFI_NOT_FOUND;
  }
  // Recorded before the erase, because the GUID lives in the registration that the erase destroys.
  // The handle is invalid afterwards; the order of the remaining lists is kept.
  Log_.Record("HiiRemovePackageList", GuidText((*Found)->List.Guid));
  Lists_.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                         EFI_HII_HANDLE *Handle) const {
  // A GUID must be given exactly when the type is EFI_HII_PACKAGE_TYPE_GUID: a GUID with another
  // type is rejected, and so is the GUID type without one.
  if (BadSizedBuffer(Handle, HandleBufferLength) ||
      ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Matching;
  for (const auto &List : Lists_) {
    // Asking for all types matches each list without looking at its packages, so a list with none
    // is included. Otherwise one matching package is enough, and a list appears once however many
    // of its packages match.
    bool Holds =
        PackageType == EFI_HII_PACKAGE_TYPE_ALL ||
        std::any_of(List->List.Packages.begin(), List->List.Packages.end(), [&](const HiiPackage &Package) {
          return Package.Type == PackageType && (PackageGuid == nullptr || CompareGuid(&Package.Guid, PackageGuid));
        });
    if (Holds) {
      Matching.push_back(List.get());
    }
  }
  if (Matching.empty()) {
    return EFI_NOT_FOUND;
  }
  // The length counts bytes, not handles. With 8-byte handles, two matches need 16 bytes; a buffer
  // of 8 gets EFI_BUFFER_TOO_SMALL and the value 16 rather than the first handle.
  return CopyOut(Matching.data(), Matching.size() * sizeof(EFI_HII_HANDLE), Handle, HandleBufferLength);
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                           EFI_HII_PACKAGE_LIST_HEADER *Buffer) const {
  if (BadSizedBuffer(Buffer, BufferSize)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Bytes;
  for (const auto &List : Lists_) {
    // A null handle selects all lists, which are then written back to back in registration order;
    // any other handle selects at most one.
    if (Handle == nullptr || List.get() == Handle) {
      // The usual pair of calls, one for the size and one for the data, encodes a list only once:
      // the first fills the cache and the second reads it, unless the list changed in between.
      if (!List->Exported) {
        List->Exported = EncodePackageList(List->List);
      }
      Bytes.insert(Bytes.end(), List->Exported->begin(), List->Exported->end());
    }
  }
  // For a given handle, no bytes means that no registration matched it. A null handle skips this
  // test and goes on to report the size.
  if (Handle != nullptr && Bytes.empty()) {
    return EFI_NOT_FOUND;
  }
  return CopyOut(Bytes.data(), Bytes.size(), Buffer, BufferSize);
}

// Unlike the other lookups by handle, an unknown list is answered here with EFI_INVALID_PARAMETER,
// not EFI_NOT_FOUND, and DriverHandle is left unwritten.
EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle) const {
  if (DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Registration *Found = FindRegistration(Handle);
  if (Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DriverHandle = Found->DriverHandle;
  return EFI_SUCCESS;
}

// The new id is one past the highest id of the whole list, so it is free in every language; the
// text goes into the named language, whose package is made when the list has none.
EFI_STATUS HiiDatabase::NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language,
                                  const CHAR16 *LanguageName, const CHAR16 *String) {
  (void)LanguageName;
  if (StringId == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Registration *List = FindRegistration(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The cache is dropped before the id check, so even a call that then runs out of ids causes a
  // new encoding at the next export; the content exported is the same.
  List->Exported.reset();
  EFI_STRING_ID Highest = 0;
  for (const HiiPackage &Package : List->List.Packages) {
    // The map is ordered by id, so its last entry holds the highest one. The empty test is needed
    // because an empty map has no last entry to read.
    if (Package.Type == EFI_HII_PACKAGE_STRINGS && !Package.Strings.Strings.empty()) {
      Highest = std::max(Highest, Package.Strings.Strings.rbegin()->first);
    }
  }
  // With 0xFFFD as the highest id, the new one is 0xFFFE; once 0xFFFE is the highest, the call
  // fails with StringId and the packages unchanged.
  if (Highest == 0xFFFE) {
    return EFI_OUT_OF_RESOURCES;
  }
  HiiStringPackage *Target = FindLanguage(*List, Language);
  if (Target == nullptr) {
    // A language made here starts without the list's earlier strings. If "en-US" holds ids 1 to 5
    // and a string is added for "fr-FR", the new package gets only id 6, and GetString for id 3 in
    // "fr-FR" answers EFI_INVALID_LANGUAGE.
    HiiPackage Added;
    Added.Type = EFI_HII_PACKAGE_STRINGS;
    Added.Strings.Language = Language;
    Added.Strings.LanguageWindow.assign(16, u'\0');
    List->List.Packages.push_back(std::move(Added));
    // Target is taken from the vector after the push, since the push may move the packages. No
    // package is added after this point, so the pointer holds until the end.
    Target = &List->List.Packages.back().Strings;
  }
  *StringId = EFI_STRING_ID(Highest + 1);
  // The new id exists in every language of the list, holding the text until a language gets its own.
  for (HiiPackage &Package : List->List.Packages) {
    if (Package.Type == EFI_HII_PACKAGE_STRINGS) {
      Package.Strings.Strings[*StringId] = String;
    }
  }
  Target->Strings[*StringId] = String;
  Log_.Record("HiiNewString", GuidText(List->List.Guid) + " id=" + HexText(*StringId) + " language=" + Language);
  return EFI_SUCCESS;
}

// A string the list holds in other languages but not in this one is EFI_INVALID_LANGUAGE, as is
// a language the list does not have; an id no language holds is EFI_NOT_FOUND.
EFI_STATUS HiiDatabase::GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                  EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) const {
  if (Language == nullptr || BadSizedBuffer(String, StringSize)) {
    return EFI_INVALID_PARAMETER;
  }
  // Cleared before the list and the string are looked up, so the caller also finds null here when
  // one of those lookups fails.
  if (StringFontInfo != nullptr) {
    *StringFontInfo = nullptr; // no string here carries font information
  }
  Registration *List = FindRegistration(PackageList);
  // Id 0 is never looked up; it gets the same answer as an unknown list, ahead of the language
  // check.
  if (List == nullptr || StringId == 0) {
    return EFI_NOT_FOUND;
  }
  HiiStringPackage *Package = FindLanguage(*List, Language);
  if (Package == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  auto Found = Package->Strings.find(StringId);
  if (Found == Package->Strings.end()) {
    return HasStringAnywhere(List->List, StringId) ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
  }
  const std::u16string &Text = Found->second;
  // The size is in bytes and includes the terminating null: "OK" takes (2 + 1) * 2 = 6 bytes.
  return CopyOut(Text.c_str(), (Text.size() + 1) * sizeof(CHAR16), String, StringSize);
}

// Replaces the text of an existing id in one language and leaves the other languages alone. It
// creates nothing: an unknown list, a language the list does not have and an id missing from that
// language all give EFI_NOT_FOUND, and new ids come from NewString.
EFI_STATUS HiiDatabase::SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language,
                                  const CHAR16 *String) {
  if (Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Registration *List = FindRegistration(PackageList);
  HiiStringPackage *Package = List == nullptr ? nullptr : FindLanguage(*List, Language);
  if (Package == nullptr || Package->Strings.count(StringId) == 0) {
    return EFI_NOT_FOUND;
  }
  List->Exported.reset();
  Package->Strings[StringId] = String;
  Log_.Record("HiiSetString", GuidText(List->List.Guid) + " id=" + HexText(StringId) + " language=" + Language);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize) const {
  if (BadSizedBuffer(Languages, LanguagesSize)) {
    return EFI_INVALID_PARAMETER;
  }
  Registration *List = FindRegistration(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The tags are the primary languages of the string packages. The size includes the terminating
  // null, so "en-US;de-DE" takes 12 bytes and a list without string packages still takes 1.
  std::string Joined = Join(PrimaryLanguages(List->List));
  return CopyOut(Joined.c_str(), Joined.size() + 1, Languages, LanguagesSize);
}

EFI_STATUS HiiDatabase::GetSecondaryLanguages(EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
                                              CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize) const {
  if (PrimaryLanguage == nullptr || BadSizedBuffer(SecondaryLanguages, SecondaryLanguagesSize)) {
    return EFI_INVALID_PARAMETER;
  }
  Registration *List = FindRegistration(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  HiiStringPackage *Package = FindLanguage(*List, PrimaryLanguage);
  // A known list without this primary language is told apart from an unknown list by its status. A
  // language that has no secondary ones succeeds with an empty string, which takes 1 byte.
  if (Package == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  std::string Joined = Join(Package->SecondaryLanguages());
  return CopyOut(Joined.c_str(), Joined.size() + 1, SecondaryLanguages, SecondaryLanguagesSize);
}

} // namespace sim
