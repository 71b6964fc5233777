// A recovery download service over the firmware's own HTTP stack: each Download creates an HTTP
// child on one network interface, sends a GET (with basic authentication when the URL carries a
// user), and collects the body into one pool buffer. Only http:// URLs whose host is an IPv4
// literal are taken; the interface's address comes from its IPv4 configuration (DHCP or static).
// Credentials are decoded from the URL, sent only in the Authorization header, and wiped from
// the stack after the request; nothing of them is printed, traced or kept.
#pragma once

#include "platform/services/RecoveryDownload.h"
#include "platform/uefi/SystemTable.h"

// The service's own statuses (bits 63, 62 and 16 set): the same numbers as the host's libcurl
// service, so the recovery sees the same code for the same failure in both worlds.
inline constexpr EFI_STATUS HTTP_DOWNLOAD_URL_REFUSED = 0xC000000000010001ULL;
inline constexpr EFI_STATUS HTTP_DOWNLOAD_CONNECT_FAILED = 0xC000000000010002ULL;
inline constexpr EFI_STATUS HTTP_DOWNLOAD_LOGIN_REFUSED = 0xC000000000010003ULL;
inline constexpr EFI_STATUS HTTP_DOWNLOAD_FILE_NOT_FOUND = 0xC000000000010004ULL;
inline constexpr EFI_STATUS HTTP_DOWNLOAD_SERVER_ERROR = 0xC000000000010005ULL;
inline constexpr EFI_STATUS HTTP_DOWNLOAD_INTERRUPTED = 0xC000000000010006ULL;
inline constexpr EFI_STATUS HTTP_DOWNLOAD_SIZE_MISMATCH = 0xC000000000010007ULL;
inline constexpr EFI_STATUS HTTP_DOWNLOAD_TIMED_OUT = 0xC000000000010008ULL;
inline constexpr EFI_STATUS HTTP_DOWNLOAD_FAILED = 0xC00000000001000AULL;

// Nic: the handle that carries the HTTP service binding. TimeoutMs bounds each wait: for the
// connection and request, for the response headers and for every piece of the body.
[[nodiscard]] EFI_STATUS InstallHttpDownloadStandIn(EFI_HANDLE Nic, UINT32 TimeoutMs, EFI_HANDLE *Handle);
[[nodiscard]] EFI_STATUS UninstallHttpDownloadStandIn(EFI_HANDLE Handle);
RECOVERY_DOWNLOAD_PROTOCOL *HttpDownloadStandInInterface();
