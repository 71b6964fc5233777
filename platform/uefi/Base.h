// Base types of the UEFI calling environment, shared by the firmware build and the host build.
// Only the compiler's own freestanding headers are used: the firmware build has no C++ library.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every function that crosses the firmware ABI uses the Microsoft x64 convention, in both builds,
// so a protocol table filled on the host means the same as one filled by real firmware.
#define EFIAPI __attribute__((ms_abi))

// Parameter annotations in the style of the UEFI interface declarations.
#define IN
#define OUT
#define OPTIONAL

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(void *) == 8, "x86-64 only");

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Ties a protocol's interface type to its GUID. A protocol header states the pair once, beside the
// type (EFI_PROTOCOL_GUID_OF(EFI_PCD_PROTOCOL, EFI_PCD_PROTOCOL_GUID)); lookups then name only the
// type, so a type can never be paired with another protocol's GUID. A type without a stated GUID
// does not compile in a lookup.
template <typename Protocol> struct ProtocolGuidOf;
#define EFI_PROTOCOL_GUID_OF(Type, Guid)                                                                               \
  template <> struct ProtocolGuidOf<Type> { static constexpr const EFI_GUID *Value = &(Guid); }

// Status values: high bit set for errors, the next bit for errors reserved to the firmware's
// owner (OEM), clear for warnings.
inline constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
constexpr EFI_STATUS EncodeError(UINT64 Code) { return EFI_ERROR_BIT | Code; }
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeError(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeError(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EncodeError(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EncodeError(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EncodeError(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EncodeError(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EncodeError(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeError(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EncodeError(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EncodeError(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EncodeError(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EncodeError(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
inline constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EncodeError(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EncodeError(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EncodeError(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EncodeError(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EncodeError(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EncodeError(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EncodeError(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = EncodeError(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EncodeError(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EncodeError(33);
inline constexpr EFI_STATUS EFI_IP_ADDRESS_CONFLICT = EncodeError(34);
inline constexpr EFI_STATUS EFI_HTTP_ERROR = EncodeError(35);
// Network statuses of the TCP layer, which the HTTP driver passes on when the peer ends or resets.
inline constexpr EFI_STATUS EFI_CONNECTION_FIN = EncodeError(104);
inline constexpr EFI_STATUS EFI_CONNECTION_RESET = EncodeError(105);

inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;
inline constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM = 6;
inline constexpr EFI_STATUS EFI_WARN_RESET_REQUIRED = 7;

// Small utilities the firmware build cannot take from a C++ library.
template <typename T> constexpr T Min(T A, T B) { return A < B ? A : B; }
template <typename T> constexpr T Max(T A, T B) { return A < B ? B : A; }
template <typename T, size_t N> constexpr size_t ArrayCount(const T (&)[N]) { return N; }

// A non-owning view of a run of elements.
template <typename T> class Span {
public:
  constexpr Span() = default;
  constexpr Span(T *Data, size_t Count) : Data_(Data), Count_(Count) {}
  template <size_t N> constexpr Span(T (&Array)[N]) : Data_(Array), Count_(N) {}
  constexpr T *data() const { return Data_; }
  constexpr size_t size() const { return Count_; }
  constexpr bool empty() const { return Count_ == 0; }
  constexpr T &operator[](size_t Index) const { return Data_[Index]; }
  constexpr T *begin() const { return Data_; }
  constexpr T *end() const { return Data_ + Count_; }

private:
  T *Data_ = nullptr;
  size_t Count_ = 0;
};

// Alignment of pages and pool, and the page helpers every allocation of pages uses.
inline constexpr UINTN EFI_PAGE_SIZE = 4096;
inline constexpr UINTN EFI_PAGE_SHIFT = 12;
constexpr UINTN EfiSizeToPages(UINTN Size) { return (Size >> EFI_PAGE_SHIFT) + ((Size & (EFI_PAGE_SIZE - 1)) ? 1 : 0); }
constexpr UINTN EfiPagesToSize(UINTN Pages) { return Pages << EFI_PAGE_SHIFT; }

// Module state lives in globals that are constexpr or constinit. On the host the simulator gives
// every load of an image fresh module state by restoring the image's state section; in firmware a
// new load is a new copy of the image, so the marker means nothing there.
#if defined(EFI_HOST_BUILD)
#define IMAGE_STATE_SECTION_NAME_(Name) "image_state_" #Name
#define IMAGE_STATE(Name) __attribute__((section(IMAGE_STATE_SECTION_NAME_(Name)), used))
namespace sim {
int RegisterImageState(const char *Name, unsigned char *Start, unsigned char *Stop);
}
// Once per state name, in a file that holds some of that state: the linker bounds the section
// with __start_/__stop_ symbols, and the simulator keeps a copy of its first contents.
#define IMAGE_STATE_REGISTER(Name)                                                                                     \
  extern "C" unsigned char __start_image_state_##Name[], __stop_image_state_##Name[];                                  \
  [[maybe_unused]] static const int ImageStateRegistration_##Name =                                                    \
      sim::RegisterImageState(#Name, __start_image_state_##Name, __stop_image_state_##Name)
#else
#define IMAGE_STATE(Name)
#define IMAGE_STATE_REGISTER(Name) static_assert(true)
#endif

// Move semantics without a C++ library, for the owner types.
template <typename T> struct RemoveReference { typedef T Type; };
template <typename T> struct RemoveReference<T &> { typedef T Type; };
template <typename T> struct RemoveReference<T &&> { typedef T Type; };
template <typename T> constexpr typename RemoveReference<T>::Type &&Move(T &&Value) {
  return static_cast<typename RemoveReference<T>::Type &&>(Value);
}
