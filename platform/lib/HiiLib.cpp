/*
 * Wraps the firmware's HII database and string protocols in calls that return handles, pool
 * strings or a status. The reading calls ask twice: once with a zero size and no buffer, where
 * EFI_BUFFER_TOO_SMALL is the one useful answer because it brings the size needed, then again with
 * a pool buffer of that size. A PoolPtr owns each buffer meanwhile, so early returns free it.
 * Finding a list by GUID chains two such reads, first all handles, then each list's export until
 * one matches.
 */
#include "HiiLib.h"

#include "Globals.h"
#include "Guid.h"
#include "Memory.h"
#include "Owners.h"
#include "ServiceLookup.h"
#include "platform/lib/DebugTrace.h"

namespace {

// Every registered list, as a new pool array of handles.
EFI_STATUS ListAllPackageLists(EFI_HII_DATABASE_PROTOCOL *Database, PoolPtr<EFI_HII_HANDLE> &Handles, UINTN *Count) {
  UINTN Size = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
  // Success at size zero means there was nothing to list, so it becomes EFI_NOT_FOUND; real errors
  // pass through unchanged.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Handles.reset(static_cast<EFI_HII_HANDLE *>(AllocatePool(Size)));
  if (!Handles) {
    TRACE_FAILURE("ListAllPackageLists", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  // Size counts bytes, not handles: with 8-byte handles, 24 bytes give a Count of 3. On failure
  // Count is 0, so the array is not walked.
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.get());
  *Count = EFI_ERROR(Status) ? 0 : Size / sizeof(EFI_HII_HANDLE);
  return Status;
}

// The package-list GUID lives only in the exported list's header, so the whole list is exported.
BOOLEAN IsListOf(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle, const EFI_GUID *Guid) {
  UINTN Size = 0;
  // The size must cover at least the list header, since the GUID is read from it below.
  if (Database->ExportPackageLists(Database, Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL ||
      Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return FALSE;
  }
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> Exported(static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool(Size)));
  if (!Exported || EFI_ERROR(Database->ExportPackageLists(Database, Handle, &Size, Exported.get()))) {
    return FALSE;
  }
  return CompareGuid(&Exported->PackageListGuid, Guid);
}

} // namespace

EFI_HII_DATABASE_PROTOCOL *LocateHiiDatabase() { return LocateService<EFI_HII_DATABASE_PROTOCOL>(); }

EFI_HII_STRING_PROTOCOL *LocateHiiString() { return LocateService<EFI_HII_STRING_PROTOCOL>(); }

EFI_STATUS HiiRegisterPackageList(const VOID *PackageList, EFI_HII_HANDLE *Handle) {
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Database == nullptr) {
    TRACE_FAILURE("HiiRegisterPackageList", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = Database->NewPackageList(Database, static_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(PackageList),
                                               nullptr, Handle);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HiiRegisterPackageList", Status);
  }
  return Status;
}

VOID HiiRemovePackageList(EFI_HII_HANDLE Handle) {
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Handle != nullptr && Database != nullptr) {
    Database->RemovePackageList(Database, Handle);
  }
}

EFI_HII_HANDLE HiiFindPackageList(const EFI_GUID *Guid) {
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  PoolPtr<EFI_HII_HANDLE> Handles;
  UINTN Count = 0;
  if (Database == nullptr || EFI_ERROR(ListAllPackageLists(Database, Handles, &Count))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // A list that cannot be exported counts as no match, so the search goes on to the next handle.
    // Every list before the match is exported in full, which makes this costly to call repeatedly.
    if (IsListOf(Database, Handles[Index], Guid)) {
      return Handles[Index];
    }
  }
  return nullptr;
}

CHAR8 *HiiGetSupportedLanguages(EFI_HII_HANDLE Handle) {
  EFI_HII_STRING_PROTOCOL *Strings = LocateHiiString();
  UINTN Size = 0;
  if (Strings == nullptr || Strings->GetLanguages(Strings, Handle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One byte more than asked for, zeroed, so the answer is terminated whatever the service wrote.
  PoolPtr<CHAR8> Languages(static_cast<CHAR8 *>(AllocateZeroPool(Size + 1)));
  if (!Languages || EFI_ERROR(Strings->GetLanguages(Strings, Handle, Languages.get(), &Size))) {
    return nullptr;
  }
  // Ownership passes to the caller, who must free the string; without the release, PoolPtr would
  // free it on return.
  return Languages.release();
}

CHAR16 *HiiGetStringInLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language) {
  EFI_HII_STRING_PROTOCOL *Strings = LocateHiiString();
  UINTN Size = 0;
  if (Strings == nullptr || Language == nullptr ||
      Strings->GetString(Strings, Language, Handle, Id, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // Size is in bytes, and one extra zeroed character guarantees a terminator: a Size of 10 gives 5
  // + 1 characters, a 12-byte buffer. Size itself stays 10, so the service is not told of the
  // spare character.
  UINTN Characters = Size / sizeof(CHAR16) + 1;
  PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(AllocateZeroPool(Characters * sizeof(CHAR16))));
  if (!Text || EFI_ERROR(Strings->GetString(Strings, Language, Handle, Id, Text.get(), &Size, nullptr))) {
    return nullptr;
  }
  return Text.release();
}
