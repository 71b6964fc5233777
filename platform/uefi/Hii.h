// The HII database and HII string protocols, and the byte layouts of package lists and string
// packages they exchange. Package lists are built at compile time and parsed by the database, so
// every layout carries its size and field offsets.
#pragma once

#include "Base.h"

// Defines how a driver hands its strings and forms to the firmware's HII database and gets strings
// back. A package list is one block of bytes: a list header, then packages that each start with
// their own length and type, closed by an end package. NewPackageList registers it and yields a
// handle, which the later database calls and the string calls take to say which list they mean.
// Strings are then addressed by that handle, a string id and a language tag. The layouts are
// packed because both sides read the same bytes.
typedef VOID *EFI_HII_HANDLE;
// Ids start at 1, so 0 can stand for no string.
typedef UINT16 EFI_STRING_ID;
typedef CHAR16 *EFI_STRING;

#pragma pack(push, 1)

// The first package begins at offset 20. A walk adds each package's length to reach the next one,
// and must stay within PackageLength.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength; // the header and every package, the end package included
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);
static_assert(offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength) == 16);

// Length (24 bits, the header included) and Type (8 bits) share one little-endian 32-bit word;
// the accessors keep bit-field layout rules out of it.
struct EFI_HII_PACKAGE_HEADER {
  // Bytes rather than a UINT32, so the header has alignment 1 and can sit at whatever offset the
  // preceding package ends on.
  UINT8 LengthAndType[4];
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

// Assembles the low three bytes, so the bytes 34 12 00 04 (hex) give length 0x1234 and leave the
// type, 0x04, to HiiPackageType. The largest length it can return is 0xFFFFFF.
constexpr UINT32 HiiPackageLength(const EFI_HII_PACKAGE_HEADER &Header) {
  return UINT32(Header.LengthAndType[0]) | (UINT32(Header.LengthAndType[1]) << 8) |
         (UINT32(Header.LengthAndType[2]) << 16);
}
constexpr UINT8 HiiPackageType(const EFI_HII_PACKAGE_HEADER &Header) { return Header.LengthAndType[3]; }

// A wildcard for searches such as ListPackageLists, not the type of a stored package.
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
inline constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
inline constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
inline constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
inline constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
inline constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
inline constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
// Closes a package list. The package is a bare header, so its length is 4.
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
// Together with the next constant, the inclusive bounds of a range of types rather than two types
// of their own.
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

// The GUID tells whose format the data after these 20 bytes follows; the type byte says no more
// than that a GUID is present.
struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);

// A string package: this fixed part, then the null-terminated ASCII language tag (the primary
// language, then any secondary ones after ";"), then the string blocks from StringInfoOffset on.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // With the tag en-US, 5 characters and a NUL, this is 46 + 6 = 52.
  UINT32 HdrSize;          // this header with its language tag
  // The way to find the first block; a reader should not assume that it equals HdrSize.
  UINT32 StringInfoOffset; // from the start of the package to the first string block
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName; // the string that names the language
  // CHAR8 Language[] follows.
};
// 4 + 4 + 4 + 32 + 2 bytes, with the language tag starting right at 46. Without the packing the
// UINT32 members would round the size up to 48 and misplace the tag for code that uses sizeof.
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);

#pragma pack(pop)

// String block types. Each block starts with its type byte; ids are given out in block order,
// from 1, by the blocks that hold strings, SIBT_DUPLICATE and the skips.
inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
// In the names below, SCSU text is a byte string and UCS2 text is 16-bit, each NUL-terminated.
// STRINGS blocks hold a 16-bit count and that many strings, taking one id for each, and FONT
// variants add a font identifier byte before the text.
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
// The text follows the type byte directly, so its 16-bit characters can lie at odd addresses.
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
// Holds the id of another string and takes a new id for the same text.
inline constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
// SKIP2 carries a 16-bit count and SKIP1 an 8-bit one. After two single strings (ids 1 and 2), a
// skip of 3 uses up ids 3 to 5, so the next string gets id 6.
inline constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
inline constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
// The extended blocks carry a second type byte and a length of 1, 2 or 4 bytes, which lets a
// parser step over kinds it does not know.
inline constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
inline constexpr UINT8 EFI_HII_SIBT_FONT = 0x40; // the BlockType2 of an extended block

inline constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID = {
    0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}};
inline constexpr EFI_GUID EFI_HII_STRING_PROTOCOL_GUID = {
    0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}};

struct EFI_HII_DATABASE_PROTOCOL;
struct EFI_HII_STRING_PROTOCOL;
// Declared but not defined here: pointers to these two types can be passed along, but their
// members cannot be reached through this header.
struct EFI_HII_KEYBOARD_LAYOUT;
struct EFI_FONT_INFO;

typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
// The values are separate bits. NEW_PACK reports a package that came with a new list, ADD_PACK one
// that was added by updating an existing list.
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x01;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x02;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x04;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x08;

typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(IN UINT8 PackageType, IN const EFI_GUID *PackageGuid,
                                                    IN const EFI_HII_PACKAGE_HEADER *Package, IN EFI_HII_HANDLE Handle,
                                                    IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// The returned Handle is what RemovePackageList and the string calls need later, so the driver has
// to keep it for as long as the list is registered.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                      IN const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                                      IN EFI_HANDLE DriverHandle OPTIONAL, OUT EFI_HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                         IN EFI_HII_HANDLE Handle);
// Replaces packages in the list by type: those whose type occurs in the new list give way to the
// new ones, and the other types stay.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                         IN EFI_HII_HANDLE Handle,
                                                         IN const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
// HandleBufferLength counts bytes, not handles: 24 bytes are three 8-byte handles. When the buffer
// is too small the call returns EFI_BUFFER_TOO_SMALL and stores the size needed, so callers often
// ask once for the size and again for the data. PackageGuid goes with EFI_HII_PACKAGE_TYPE_GUID
// and is null for other types.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(IN const EFI_HII_DATABASE_PROTOCOL *This, IN UINT8 PackageType,
                                                        IN const EFI_GUID *PackageGuid,
                                                        IN OUT UINTN *HandleBufferLength, OUT EFI_HII_HANDLE *Handle);
// A null Handle exports the whole database. BufferSize is in bytes and follows the same ask-twice
// pattern.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                          IN EFI_HII_HANDLE Handle, IN OUT UINTN *BufferSize,
                                                          OUT EFI_HII_PACKAGE_LIST_HEADER *Buffer);
// NotifyHandle is the one way to name this registration to UnregisterPackageNotify; it is not an
// EFI_HII_HANDLE.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REGISTER_NOTIFY)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                             IN UINT8 PackageType, IN const EFI_GUID *PackageGuid,
                                                             IN EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                             IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                             OUT EFI_HANDLE *NotifyHandle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UNREGISTER_NOTIFY)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                               IN EFI_HANDLE NotificationHandle);
// The length is in bytes and 16 bits wide; three layouts take 3 * 16 = 48.
typedef EFI_STATUS(EFIAPI *EFI_HII_FIND_KEYBOARD_LAYOUTS)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                          IN OUT UINT16 *KeyGuidBufferLength,
                                                          OUT EFI_GUID *KeyGuidBuffer);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_KEYBOARD_LAYOUT)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                        IN const EFI_GUID *KeyGuid, IN OUT UINT16 *KeyboardLayoutLength,
                                                        OUT EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_KEYBOARD_LAYOUT)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                        IN const EFI_GUID *KeyGuid);
// Goes back from a package list to the DriverHandle given when the list was registered.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_GET_PACK_HANDLE)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                             IN EFI_HII_HANDLE PackageListHandle,
                                                             OUT EFI_HANDLE *DriverHandle);

// Callers reach each function by its slot, so members must not be reordered or dropped, even those
// without a caller.
struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 11 * sizeof(VOID *));
EFI_PROTOCOL_GUID_OF(EFI_HII_DATABASE_PROTOCOL, EFI_HII_DATABASE_PROTOCOL_GUID);

// The database picks the id and writes it to StringId; SetString then changes the text under an
// existing id.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(IN const EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                               OUT EFI_STRING_ID *StringId, IN const CHAR8 *Language,
                                               IN const CHAR16 *LanguageName OPTIONAL, IN const CHAR16 *String,
                                               IN const EFI_FONT_INFO *StringFontInfo OPTIONAL);
// Language comes before PackageList here, the reverse of the other string calls. StringSize is in
// bytes with the NUL included, so Yes needs (3 + 1) * 2 = 8.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(IN const EFI_HII_STRING_PROTOCOL *This, IN const CHAR8 *Language,
                                               IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId,
                                               OUT EFI_STRING String, IN OUT UINTN *StringSize,
                                               OUT EFI_FONT_INFO **StringFontInfo OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(IN const EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                               IN EFI_STRING_ID StringId, IN const CHAR8 *Language,
                                               IN const CHAR16 *String,
                                               IN const EFI_FONT_INFO *StringFontInfo OPTIONAL);
// Returns the tags as one ASCII string separated by semicolons. LanguagesSize includes the NUL:
// en-US;fr-FR takes 11 + 1 = 12 bytes.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(IN const EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                                  IN OUT CHAR8 *Languages, IN OUT UINTN *LanguagesSize);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(IN const EFI_HII_STRING_PROTOCOL *This,
                                                      IN EFI_HII_HANDLE PackageList, IN const CHAR8 *PrimaryLanguage,
                                                      IN OUT CHAR8 *SecondaryLanguages,
                                                      IN OUT UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
// Catches a missing or extra member, but not two swapped ones, since the slots are the same size.
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 5 * sizeof(VOID *));
EFI_PROTOCOL_GUID_OF(EFI_HII_STRING_PROTOCOL, EFI_HII_STRING_PROTOCOL_GUID);
