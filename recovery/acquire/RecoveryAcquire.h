// Bringing the recovery agent in: the recovery settings and the agent's URL, fetching one file
// from the network, the embedded recovery device or the local recovery volume, gathering the
// signed manifests every allowed source offers, and staging one candidate on the RAM disk.
#pragma once

#include "platform/uefi/Base.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "platform/services/RecoveryDownload.h"
#include "platform/services/RecoverySettings.h"
#include "recovery/common/RecoveryModes.h"
#include "recovery/common/RecoveryResultCodes.h"
#include "recovery/ui/ProgressDisplay.h"
#include "AgentSigningKey.h"
#include "ManifestCandidates.h"

// What the recovery core decides for the acquisition steps. The core owns the policy variables,
// the information log and the embedded device's identity; it hands these in once before a run
// (SetRecoveryAcquireHooks) so that the steps here can ask without depending on the core. A null
// member counts as "no": a source not allowed, no embedded device, nothing logged.
struct RecoveryAcquireHooks {
  BOOLEAN (*EmbeddedSourceAllowed)();
  BOOLEAN (*LocalDriveAllowed)(); // AEDFactoryConfigFlags reads non-zero; an absent variable counts as 1
  BOOLEAN (*NetworkSourceAllowed)();
  // The file-system handle of the embedded recovery device, or the locator's failure.
  EFI_STATUS (*LocateEmbeddedDevice)(EFI_HANDLE *Handle);
  // Records the stage of a failure in the information log; the status is not used here.
  EFI_STATUS (*LogFailureStage)(UINT32 Stage);
};

// Keeps Hooks (the caller's; it must stay valid for the boot). Null forgets them.
VOID SetRecoveryAcquireHooks(const RecoveryAcquireHooks *Hooks);

inline constexpr UINT32 FailureStageNoManifest = 1;
inline constexpr UINT32 FailureStageStaging = 2;

// ---------------------------------------------------------------------------------------------
// Recovery settings

inline constexpr UINT32 RecoverySettingsAgent = 1;
inline constexpr UINT32 RecoverySettingsImage = 2;

// One set of settings of the recovery settings service, with its strings narrowed to 8 bits.
// Zero it before ReadRecoverySettings; FreeRecoverySettings releases the strings (and clears
// them, the key included, so no credential stays in memory that is handed back).
struct RecoverySettings {
  UINT8 Key[RECOVERY_SETTINGS_KEY_SIZE];
  CHAR8 *UserName; // pool; may be empty
  CHAR8 *Password; // pool; may be empty
  CHAR8 *Url;      // pool; the base URL of the agent files
};

// Kind 1 reads the agent's settings, any other kind below 3 the OS image's. EFI_INVALID_PARAMETER
// for a missing Settings or a kind of 3 or more, or when the service hands out no string for one
// of the three; the locate status without the service; the service's own failure. On failure
// Settings holds no string.
[[nodiscard]] EFI_STATUS ReadRecoverySettings(UINT32 Kind, RecoverySettings *Settings);
VOID FreeRecoverySettings(RecoverySettings *Settings);

// The agent's URL: the scheme ("http://" or "ftp://", letter case counting), then
// "user:password@" when a user name is set, then the rest of the settings' URL. In the user name
// and the password every character that would change the URL's structure (and '%' itself) is
// percent-encoded, so a password holding '@' or '/' cannot move the host or the path; every other
// character is kept as it is. *Url must be null (EFI_INVALID_PARAMETER otherwise, and for missing
// settings); the new pool string is the caller's.
[[nodiscard]] EFI_STATUS ComposeAgentUrl(const RecoverySettings *Settings, CHAR8 **Url);

// ---------------------------------------------------------------------------------------------
// Fetching one file

// The base URL network paths are joined to, UTF-16, pool. Set once per recovery run from
// ComposeAgentUrl of the agent settings; null when composing failed (a network path is then
// fetched as it stands).
extern CHAR16 *AgentBaseUrl;

// Failed attempts made through FetchWithRetry in this boot; never reset.
extern UINT64 DownloadFailureCount;

// Brings the file Path of the source of Kind into a new pool buffer. *Buffer must be null;
// *Size holds the declared size on entry (0 for the manifest and the signature) and the length
// fetched on return. Kind 0 downloads AgentBaseUrl joined with Path, 1 reads the embedded device,
// 3 the local recovery volume. EFI_INVALID_PARAMETER for another kind or a missing argument;
// RECOVERY_FILE_HASH_BAD for every failure of the two local sources; the download service's or
// the network set-up's status unchanged.
[[nodiscard]] EFI_STATUS FetchRecoveryFile(UINT32 Kind, const CHAR16 *Path, VOID **Buffer, UINTN *Size);

// FetchRecoveryFile under the per-boot budget of failed attempts, with the retry countdown
// between attempts. RECOVERY_NETWORK_RETRIES_EXHAUSTED once the budget is used up, even after an
// attempt that succeeded (its buffer is then freed).
[[nodiscard]] EFI_STATUS FetchWithRetry(UINT32 Kind, const CHAR16 *Path, VOID **Buffer, UINTN *Size);

// One download through the download service, with the network brought up before and down after,
// and the service's expected-size option set to *ExpectedSize around it (when given) and put back.
[[nodiscard]] EFI_STATUS FetchFromNetwork(const CHAR16 *Url, VOID **Buffer, UINTN *Size, const UINT64 *ExpectedSize,
                                          RECOVERY_DOWNLOAD_PROGRESS Progress);

// Reads FileName from the root of the file system on Handle. MaximumSize 0 sets no limit; a
// larger file gives EFI_LOAD_ERROR. EFI_NOT_FOUND when the volume does not open.
[[nodiscard]] EFI_STATUS ReadFileFromVolume(EFI_HANDLE Handle, const CHAR16 *FileName, VOID **Buffer, UINTN *Size,
                                            UINTN MaximumSize);

// ---------------------------------------------------------------------------------------------
// Network support

// The firmware-volume file of the network support the run starts before it asks the network.
inline constexpr EFI_GUID NetworkSupportImage = {
    0x5e4a9c26, 0x76ea, 0x4301, {0x8e, 0xa7, 0xb9, 0xdd, 0xbf, 0x34, 0x1d, 0x1c}};

// Loads and starts the file FileGuid of this driver's own firmware volume, handing it a copy of
// Options when given. *Image must be null and receives the new image. The status of StartImage.
[[nodiscard]] EFI_STATUS StartFirmwareVolumeImage(const EFI_GUID *FileGuid, const VOID *Options, UINTN OptionsSize,
                                                  EFI_HANDLE *Image);

// The network set-up around each download is ConfigureRecoveryNetwork of RecoveryNetwork.h: one
// interface brought into a usable IPv4 state before it, its previous settings put back after it.

// ---------------------------------------------------------------------------------------------
// Gathering and staging

// Asks every source the mode and the hooks allow, in the fixed order embedded device, local
// drive, network, for "recovery.mft" and "recovery.sig", and files each pair whose signature
// verifies as a candidate. EFI_SUCCESS when at least one was added; RECOVERY_NO_VALID_MANIFEST
// otherwise (failure stage 1 logged).
[[nodiscard]] EFI_STATUS GatherRecoveryManifests(UINT32 Mode);

// Fills the RAM-disk volume on RamDisk with Candidate: the manifest and its signature, then every
// listed file fetched from the candidate's source, digest-checked, written, read back and checked
// again. Trigger 3 makes a network candidate's files use FetchWithRetry. On failure stage 2 is
// logged and what was written stays for the caller to wipe; codes as each step gives them.
[[nodiscard]] EFI_STATUS StageCandidateFiles(EFI_HANDLE RamDisk, ManifestCandidate *Candidate, UINT32 Trigger);

// The folder no manifest record may name, on its way or inside: a later step copies the RAM disk
// onto the embedded device keeping it.
inline constexpr const CHAR16 *ProtectedFirmwareFolder[] = {u"efi/kx/devfw"};
