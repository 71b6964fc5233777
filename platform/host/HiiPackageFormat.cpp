/*
 * Converts package lists between their byte form and HiiPackageList, in both directions.
 * ParsePackageList checks the list header and steps from package to package; ParsePackage keeps
 * the raw bytes of each one except string packages, which ParseStringPackage decodes with a
 * BlockReader into a map from id to text. A failure at any level travels up as an empty optional,
 * so a partly read list is not handed out. Encoding rebuilds string packages from their map,
 * copies the others, and patches the total lengths in last, when the sizes are known.
 */
#include "HiiPackageFormat.h"

#include <cstring>

namespace sim {

namespace {

constexpr size_t LIST_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t PACKAGE_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr size_t STRING_HEADER_SIZE = sizeof(EFI_HII_STRING_PACKAGE_HDR);
constexpr size_t WINDOW_CHARS = 16;

// Joins single bytes, so At needs no alignment. The caller must have checked that the bytes are
// there.
UINT16 Read16(const UINT8 *At) { return UINT16(At[0] | (At[1] << 8)); }
UINT32 Read32(const UINT8 *At) {
  return UINT32(At[0]) | (UINT32(At[1]) << 8) | (UINT32(At[2]) << 16) | (UINT32(At[3]) << 24);
}

void Put16(std::vector<UINT8> &Out, UINT16 Value) {
  Out.push_back(UINT8(Value));
  Out.push_back(UINT8(Value >> 8));
}
void Put32(std::vector<UINT8> &Out, UINT32 Value) {
  Put16(Out, UINT16(Value));
  Put16(Out, UINT16(Value >> 16));
}
// Overwrites four bytes that must already exist; unlike Put32 it does not grow Out.
void Patch32(std::vector<UINT8> &Out, size_t At, UINT32 Value) {
  for (int Byte = 0; Byte < 4; Byte++) {
    Out[At + Byte] = UINT8(Value >> (8 * Byte));
  }
}
void PutPackageHeader(std::vector<UINT8> &Out, UINT32 Length, UINT8 Type) {
  // The length takes the low 24 bits and the type the top 8: length 4 with type 0xDF is written as
  // 04 00 00 DF.
  Put32(Out, (Length & 0xFFFFFF) | (UINT32(Type) << 24));
}

// The string blocks of one package, from the first block to the end of the package. Each reader
// moves At past its block; a block that runs past End makes the whole package malformed.
class BlockReader {
public:
  BlockReader(const UINT8 *Start, const UINT8 *End, HiiStringPackage &Package)
      : At_(Start), End_(End), Package_(Package) {}

  bool ReadAll() {
    while (At_ < End_) {
      UINT8 Type = *At_++;
      if (Type == EFI_HII_SIBT_END) {
        // The end block finishes the package successfully even if bytes follow it; those are not
        // looked at.
        return true;
      }
      if (!ReadBlock(Type)) {
        return false;
      }
    }
    return false; // no SIBT_END inside the package
  }

private:
  // Must be asked before At_ moves. At_ may reach End_ but not pass it, or the unsigned difference
  // would turn huge.
  bool Have(size_t Count) const { return size_t(End_ - At_) >= Count; }

  bool ReadBlock(UINT8 Type) {
    switch (Type) {
    case EFI_HII_SIBT_STRING_UCS2:
      return ReadUcs2Strings(1);
    case EFI_HII_SIBT_STRING_UCS2_FONT:
      // The extra byte of the font variants is stepped over and not kept, so the text is stored as
      // for the plain block.
      return Skip(1) && ReadUcs2Strings(1);
    case EFI_HII_SIBT_STRINGS_UCS2:
      return ReadCountThen([this](UINT16 Count) { return ReadUcs2Strings(Count); });
    case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      // Here the font byte comes before the count, so it has to be skipped first.
      return Skip(1) && ReadCountThen([this](UINT16 Count) { return ReadUcs2Strings(Count); });
    case EFI_HII_SIBT_STRING_SCSU:
      return ReadScsuStrings(1);
    case EFI_HII_SIBT_STRING_SCSU_FONT:
      return Skip(1) && ReadScsuStrings(1);
    case EFI_HII_SIBT_STRINGS_SCSU:
      return ReadCountThen([this](UINT16 Count) { return ReadScsuStrings(Count); });
    case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      return Skip(1) && ReadCountThen([this](UINT16 Count) { return ReadScsuStrings(Count); });
    case EFI_HII_SIBT_DUPLICATE:
      return ReadDuplicate();
    case EFI_HII_SIBT_SKIP1:
      return Have(1) && SkipIds(*At_++);
    case EFI_HII_SIBT_SKIP2:
      return Have(2) && SkipIds(Read16(Advance(2)));
    case EFI_HII_SIBT_EXT1:
      return SkipExtended(1);
    case EFI_HII_SIBT_EXT2:
      return SkipExtended(2);
    case EFI_HII_SIBT_EXT4:
      return SkipExtended(4);
    default:
      // A block of unknown type has no known length, so there is no way to find the next one.
      return false;
    }
  }

  // Moves without a bounds check; callers test Have first. The returned pointer is the start of
  // the bytes passed over.
  const UINT8 *Advance(size_t Count) {
    const UINT8 *Was = At_;
    At_ += Count;
    return Was;
  }
  bool Skip(size_t Count) {
    if (!Have(Count)) {
      return false;
    }
    At_ += Count;
    return true;
  }
  // The short-circuit keeps the count from being read when fewer than two bytes remain. A count of
  // 0 succeeds and stores nothing.
  template <typename ReadFn> bool ReadCountThen(ReadFn Read) { return Have(2) && Read(Read16(Advance(2))); }

  bool SkipIds(UINT32 Count) {
    // Summed in 32 bits so that a skip cannot wrap: from id 0xFFF0, skipping 0x20 gives 0x10010
    // and is refused.
    if (UINT32(NextId_) + Count > 0xFFFF) {
      return false;
    }
    NextId_ = EFI_STRING_ID(NextId_ + Count);
    return true;
  }
  bool Store(std::u16string Text) {
    // The last id handed out is 0xFFFE. Stopping here keeps NextId_ from wrapping to 0 and reusing
    // ids.
    if (NextId_ == 0xFFFF) {
      return false;
    }
    Package_.Strings[NextId_++] = std::move(Text);
    return true;
  }

  bool ReadUcs2Strings(UINT32 Count) {
    for (UINT32 Index = 0; Index < Count; Index++) {
      std::u16string Text;
      for (;;) {
        if (!Have(2)) {
          return false;
        }
        char16_t Char = Read16(Advance(2));
        if (Char == 0) {
          break;
        }
        Text.push_back(Char);
      }
      if (!Store(std::move(Text))) {
        return false;
      }
    }
    return true;
  }

  // Only the part of SCSU that is plain ASCII (the initial window with no tags) is decoded; a
  // tag byte would need the whole compression state machine, which no list here uses.
  bool ReadScsuStrings(UINT32 Count) {
    for (UINT32 Index = 0; Index < Count; Index++) {
      std::u16string Text;
      for (;;) {
        if (!Have(1)) {
          return false;
        }
        UINT8 Byte = *At_++;
        if (Byte == 0) {
          break;
        }
        // Together with the next test this admits tab, line feed, carriage return and 0x20 to
        // 0x7F.
        bool PassesThrough = Byte >= 0x20 || Byte == 0x09 || Byte == 0x0A || Byte == 0x0D;
        if (!PassesThrough || Byte >= 0x80) {
          return false;
        }
        Text.push_back(char16_t(Byte));
      }
      if (!Store(std::move(Text))) {
        return false;
      }
    }
    return true;
  }

  bool ReadDuplicate() {
    if (!Have(2)) {
      return false;
    }
    EFI_STRING_ID Original = Read16(Advance(2));
    // Only an id stored earlier in this package can be duplicated; a forward reference fails. The
    // copy takes the next id of its own.
    auto Found = Package_.Strings.find(Original);
    if (Found == Package_.Strings.end()) {
      return false;
    }
    return Store(Found->second);
  }

  // Extended blocks (fonts among them) carry their whole length after the second type byte.
  bool SkipExtended(size_t LengthBytes) {
    // ReadAll has already consumed the type byte, but the block's length counts from it, so step
    // back one.
    const UINT8 *Block = At_ - 1;
    if (!Have(1 + LengthBytes)) {
      return false;
    }
    At_ += 1;
    UINT32 Length = LengthBytes == 1 ? *At_ : LengthBytes == 2 ? Read16(At_) : Read32(At_);
    // Two type bytes plus the length field. A two-byte length of 10 means 4 bytes of header and 6
    // of content, and reading resumes at Block + 10. A length below the header is refused, as it
    // would send At_ back into the block.
    size_t HeaderSize = 2 + LengthBytes;
    if (Length < HeaderSize || size_t(End_ - Block) < Length) {
      return false;
    }
    At_ = Block + Length;
    return true;
  }

  const UINT8 *At_;
  const UINT8 *End_;
  HiiStringPackage &Package_;
  // String ids start at 1, and blocks carry no ids: each id follows from the strings and skips
  // before it.
  EFI_STRING_ID NextId_ = 1;
};

std::optional<HiiPackage> ParsePackage(const UINT8 *Bytes, size_t Length, UINT8 Type) {
  HiiPackage Package;
  Package.Type = Type;
  if (Type == EFI_HII_PACKAGE_STRINGS) {
    std::optional<HiiStringPackage> Strings = ParseStringPackage(Bytes, Length);
    if (!Strings) {
      return std::nullopt;
    }
    Package.Strings = std::move(*Strings);
    // Bytes stays empty for strings, so EncodePackageList has to rebuild them from the decoded
    // map.
    return Package;
  }
  if (Type == EFI_HII_PACKAGE_TYPE_GUID) {
    if (Length < sizeof(EFI_HII_GUID_PACKAGE_HDR)) {
      return std::nullopt;
    }
    // The GUID is a copy for lookup; the full package, GUID included, is still stored in Bytes
    // below.
    std::memcpy(&Package.Guid, Bytes + PACKAGE_HEADER_SIZE, sizeof(EFI_GUID));
  }
  Package.Bytes.assign(Bytes, Bytes + Length);
  return Package;
}

} // namespace

// Without a semicolon find gives npos, and substr then returns the whole tag.
std::string HiiStringPackage::PrimaryLanguage() const { return Language.substr(0, Language.find(';')); }

std::vector<std::string> HiiStringPackage::SecondaryLanguages() const {
  std::vector<std::string> Tags;
  size_t Start = Language.find(';');
  // Start stays on the semicolon before the next tag: "en-US;fr;de" gives "fr", then "de". A
  // trailing semicolon adds an empty tag.
  while (Start != std::string::npos) {
    size_t Next = Language.find(';', Start + 1);
    Tags.push_back(Language.substr(Start + 1, Next == std::string::npos ? std::string::npos : Next - Start - 1));
    Start = Next;
  }
  return Tags;
}

std::optional<HiiStringPackage> ParseStringPackage(const UINT8 *Bytes, size_t Length) {
  if (Length < STRING_HEADER_SIZE + 1) {
    return std::nullopt;
  }
  UINT32 HdrSize = Read32(Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  UINT32 StringInfoOffset = Read32(Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  // The header must leave room for a tag, and the blocks must start after it and inside the
  // package, so that BlockReader has at least one byte to read.
  if (HdrSize <= STRING_HEADER_SIZE || HdrSize > Length || StringInfoOffset < HdrSize || StringInfoOffset >= Length) {
    return std::nullopt;
  }
  const auto *Tag = reinterpret_cast<const char *>(Bytes + STRING_HEADER_SIZE);
  size_t TagRoom = HdrSize - STRING_HEADER_SIZE;
  // The search is bounded by the header. With six bytes of room, "en-US" and its zero give 5 and
  // pass; six characters without a zero give 6 and fail.
  size_t TagLength = strnlen(Tag, TagRoom);
  if (TagLength == 0 || TagLength == TagRoom) {
    return std::nullopt; // no language, or a tag that runs past the header
  }
  HiiStringPackage Package;
  Package.Language.assign(Tag, TagLength);
  for (size_t Index = 0; Index < WINDOW_CHARS; Index++) {
    Package.LanguageWindow.push_back(Read16(Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) + 2 * Index));
  }
  Package.LanguageName = Read16(Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName));
  BlockReader Blocks(Bytes + StringInfoOffset, Bytes + Length, Package);
  if (!Blocks.ReadAll()) {
    return std::nullopt;
  }
  return Package;
}

std::optional<HiiPackageList> ParsePackageList(const UINT8 *Bytes, size_t Available) {
  if (Bytes == nullptr || Available < LIST_HEADER_SIZE + PACKAGE_HEADER_SIZE) {
    return std::nullopt;
  }
  size_t ListLength = Read32(Bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  // The list's own length must fit the buffer and then takes over as the limit; buffer bytes
  // beyond it are ignored.
  if (ListLength < LIST_HEADER_SIZE + PACKAGE_HEADER_SIZE || ListLength > Available) {
    return std::nullopt;
  }
  HiiPackageList List;
  std::memcpy(&List.Guid, Bytes, sizeof(EFI_GUID));
  size_t Offset = LIST_HEADER_SIZE;
  // The subtraction cannot wrap, because each accepted Length is at most what was left. Fewer than
  // four bytes left means that no end package was found.
  while (ListLength - Offset >= PACKAGE_HEADER_SIZE) {
    const auto *Header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Bytes + Offset);
    size_t Length = HiiPackageLength(*Header);
    UINT8 Type = HiiPackageType(*Header);
    // A length shorter than the header is refused; zero would repeat the same package forever.
    if (Length < PACKAGE_HEADER_SIZE || Length > ListLength - Offset) {
      return std::nullopt;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      // The end package closes the list exactly; bytes after it would be counted by nobody.
      bool Closes = Length == PACKAGE_HEADER_SIZE && Offset + Length == ListLength;
      return Closes ? std::optional<HiiPackageList>(std::move(List)) : std::nullopt;
    }
    std::optional<HiiPackage> Package = ParsePackage(Bytes + Offset, Length, Type);
    if (!Package) {
      return std::nullopt;
    }
    List.Packages.push_back(std::move(*Package));
    Offset += Length;
  }
  return std::nullopt; // no end package
}

std::vector<UINT8> EncodeStringPackage(const HiiStringPackage &Package) {
  std::vector<UINT8> Out;
  // The length is unknown yet, so 0 holds its place until the patch at the end.
  PutPackageHeader(Out, 0, EFI_HII_PACKAGE_STRINGS);
  UINT32 HdrSize = UINT32(STRING_HEADER_SIZE + Package.Language.size() + 1);
  Put32(Out, HdrSize);
  // The same value serves as StringInfoOffset: the blocks begin directly after the header and its
  // zero-terminated tag.
  Put32(Out, HdrSize);
  for (size_t Index = 0; Index < WINDOW_CHARS; Index++) {
    // A short window is filled up with zeros and a longer one is cut at 16 characters.
    Put16(Out, Index < Package.LanguageWindow.size() ? UINT16(Package.LanguageWindow[Index]) : 0);
  }
  Put16(Out, Package.LanguageName);
  Out.insert(Out.end(), Package.Language.begin(), Package.Language.end());
  Out.push_back(0);
  UINT32 NextId = 1;
  for (const auto &[Id, Text] : Package.Strings) {
    // The map yields ids in ascending order, starting from 1. With ids 1 and 5, NextId is 2 after
    // the first string, so a skip of 3 makes the next text land on 5.
    for (UINT32 Gap = Id - NextId; Gap > 0;) {
      UINT32 Step = Min<UINT32>(Gap, 0xFFFF);
      Out.push_back(Step > 0xFF ? EFI_HII_SIBT_SKIP2 : EFI_HII_SIBT_SKIP1);
      // The width written must match the block type chosen above: two bytes for SKIP2, one for
      // SKIP1.
      Step > 0xFF ? Put16(Out, UINT16(Step)) : Out.push_back(UINT8(Step));
      Gap -= Step;
    }
    // Written through a pointer into room made once: the per-byte appends dominated every export.
    const size_t At = Out.size();
    // One type byte, the text and a two-byte zero: "ab" takes 1 + 3 * 2 = 7 bytes.
    Out.resize(At + 1 + (Text.size() + 1) * sizeof(UINT16));
    UINT8 *Write = Out.data() + At;
    *Write++ = EFI_HII_SIBT_STRING_UCS2;
    for (char16_t Char : Text) {
      *Write++ = UINT8(Char);
      *Write++ = UINT8(Char >> 8);
    }
    Write[0] = 0;
    Write[1] = 0;
    NextId = UINT32(Id) + 1;
  }
  Out.push_back(EFI_HII_SIBT_END);
  // Replaces the whole first word, so the type has to be written again along with the final size.
  Patch32(Out, 0, UINT32(Out.size()) | (UINT32(EFI_HII_PACKAGE_STRINGS) << 24));
  return Out;
}

std::vector<UINT8> EncodePackageList(const HiiPackageList &List) {
  std::vector<UINT8> Out(LIST_HEADER_SIZE);
  std::memcpy(Out.data(), &List.Guid, sizeof(EFI_GUID));
  for (const HiiPackage &Package : List.Packages) {
    std::vector<UINT8> Bytes =
        Package.Type == EFI_HII_PACKAGE_STRINGS ? EncodeStringPackage(Package.Strings) : Package.Bytes;
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
  }
  PutPackageHeader(Out, PACKAGE_HEADER_SIZE, EFI_HII_PACKAGE_END);
  // The total covers the list header and the end package, which is what ParsePackageList requires
  // of the closing package.
  Patch32(Out, offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), UINT32(Out.size()));
  return Out;
}

} // namespace sim
