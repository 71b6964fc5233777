// The steps behind the acquisition library's public operations, for its own sources and tests.
#pragma once

#include "RecoveryAcquire.h"

// The hooks the core handed in; a static empty set when it handed none.
const RecoveryAcquireHooks &AcquireHooks();

// The retry policy of the configuration flags.
struct RetryPolicy {
  UINT32 DelaySeconds; // countdown before the next attempt; 0: none
  UINT32 Limit;        // failed attempts per boot; 0: no limit
};

// From GetConfigFlags: bits 8-11 in units of 5 minutes, bits 12-14 the limit. Without the service
// or its flags: 300 seconds and 3.
RetryPolicy ReadRetryPolicy();

// The local recovery volume: the first file system in the firmware's handle order that is not
// excluded and whose label is exactly "TM_AED". The last two arguments of both fetchers are the
// declared size on entry and the progress callback.
[[nodiscard]] EFI_STATUS FetchFromLocalDrive(const CHAR16 *Path, VOID **Buffer, UINTN *Size, const UINT64 *DeclaredSize,
                                             RECOVERY_DOWNLOAD_PROGRESS Progress);
[[nodiscard]] EFI_STATUS FetchFromEmbeddedDevice(const CHAR16 *Path, VOID **Buffer, UINTN *Size,
                                                 const UINT64 *DeclaredSize, RECOVERY_DOWNLOAD_PROGRESS Progress);

// TRUE when the volume label of Root is "TM_AED", compared exactly.
BOOLEAN IsRecoveryVolume(EFI_FILE_PROTOCOL *Root);

// Creates the folders on the way to the file Path names, below Directory.
[[nodiscard]] EFI_STATUS CreateParentDirectories(const CHAR16 *Path, EFI_FILE_PROTOCOL *Directory);

// Writes Size bytes of Data as FileName into the root of the file system on Handle.
[[nodiscard]] EFI_STATUS WriteFileToVolume(const VOID *Data, UINTN Size, EFI_HANDLE Handle, const CHAR16 *FileName);

// The canonical form of a manifest path is inside the protected folder or on its way there, or
// the path has an empty, "." or ".." component.
BOOLEAN IsPathRefused(const CHAR16 *Path);

// The longest folder name CreateParentDirectories handles, without its terminator.
inline constexpr UINTN DirectoryNameMax = 99;
