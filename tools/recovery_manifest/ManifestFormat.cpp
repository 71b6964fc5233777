/*
 * Defines the manifest's text form: which characters and paths it allows, how it is parsed, and
 * how a header and a record are written. ParseManifest goes from bytes to lines to entries: it
 * checks the size, NUL bytes and the first line feed, reads the header, then gives each line that
 * is not blank to ParseRecord and refuses two records for one file. The path checks return a
 * problem text, empty when there is none, so that callers can add their own context, while the
 * parser throws at the first fault. Duplicates are found through CanonicalPath, which ignores
 * letter case and the kind of separator.
 */
#include "ManifestFormat.h"

#include "FileIo.h"
#include "ToolError.h"

#include <cstdio>
#include <map>

namespace RecoveryManifest {

namespace {

// These tests compare plain ASCII ranges and so do not depend on the locale. Taking uint8_t keeps
// bytes from 0x80 up from turning negative.
bool IsBlank(uint8_t Byte) { return Byte == ' ' || Byte == '\t'; }
bool IsDigit(uint8_t Byte) { return Byte >= '0' && Byte <= '9'; }
bool IsHexDigit(uint8_t Byte) { return IsDigit(Byte) || (Byte >= 'a' && Byte <= 'f') || (Byte >= 'A' && Byte <= 'F'); }
bool IsSeparator(uint8_t Byte) { return Byte == '\\' || Byte == '/'; }
bool IsRecordPathCharacter(uint8_t Byte) {
  return IsPathComponentCharacter(static_cast<char>(Byte)) || IsSeparator(Byte);
}

// Expects a byte that passed IsHexDigit. Setting bit 0x20 folds capitals: 'B' (0x42) becomes 'b'
// (0x62), and 'b' - 'a' + 10 is 11.
uint8_t HexValue(uint8_t Byte) {
  if (IsDigit(Byte)) {
    return static_cast<uint8_t>(Byte - '0');
  }
  return static_cast<uint8_t>((Byte | 0x20) - 'a' + 10);
}

// Changes only A to Z; any other byte is returned as it is.
char LowerCase(char Character) {
  return (Character >= 'A' && Character <= 'Z') ? static_cast<char>(Character + ('a' - 'A')) : Character;
}

std::string LineError(size_t Line, const std::string &Message) {
  return "line " + std::to_string(Line) + ": " + Message;
}

// Decimal digits to a value; false when it does not fit 64 bits.
bool ParseDecimal(std::string_view Digits, uint64_t &Value) {
  // The caller must pass digits only. No digits at all give 0 and true, so callers check for at
  // least one first.
  Value = 0;
  for (char Digit : Digits) {
    uint64_t Next = static_cast<uint64_t>(Digit - '0');
    // Tested before multiplying, since an overflow would wrap unnoticed. With Value
    // 1844674407370955161 a next digit 5 gives exactly UINT64_MAX and passes; a 6 lowers the bound
    // to ...160 and is refused.
    if (Value > (UINT64_MAX - Next) / 10) {
      return false;
    }
    Value = Value * 10 + Next;
  }
  return true;
}

// The manifest cut into lines at LF; the LF itself is not part of a line.
struct Line {
  // A view into the manifest's bytes, valid only as long as they are.
  std::string_view Text;
  size_t Number;
};

// Numbers lines from 1. "a\nb\n" gives two lines, with no empty one after the last LF, while
// "a\n\nb" gives three with an empty middle one. A last line without LF is kept.
std::vector<Line> SplitLines(std::string_view Text) {
  std::vector<Line> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) {
      End = Text.size();
    }
    Lines.push_back({Text.substr(Start, End - Start), Lines.size() + 1});
    Start = End + 1;
  }
  return Lines;
}

// A record's line end belongs to the record, and with it any blanks and carriage returns.
std::string_view TrimLineEnd(std::string_view Text) {
  while (!Text.empty() && (IsBlank(Text.back()) || Text.back() == '\r')) {
    Text.remove_suffix(1);
  }
  return Text;
}

// Stricter than a record about the line end: one carriage return is dropped, but a blank after the
// number is refused.
uint16_t ParseHeader(const Line &Header) {
  std::string_view Text = Header.Text;
  if (!Text.empty() && Text.back() == '\r') {
    Text.remove_suffix(1);
  }
  // A text shorter than the key yields a shorter substr, which is unequal, so short headers need
  // no length test.
  if (Text.substr(0, AgentVersionKey.size()) != AgentVersionKey) {
    throw ToolError(ExitCode::BadManifest,
                    LineError(1, "the header must be \"agent_version=\" followed by the agent version"));
  }
  std::string_view Digits = Text.substr(AgentVersionKey.size());
  size_t Count = 0;
  while (Count < Digits.size() && IsDigit(Digits[Count])) {
    Count++;
  }
  if (Count == 0 || Count != Digits.size()) {
    throw ToolError(ExitCode::BadManifest,
                    LineError(1, "the agent version after \"agent_version=\" must be decimal digits only"));
  }
  uint64_t Version = 0;
  // Both tests are needed: a number beyond 64 bits has no usable value, and one that fits may
  // still be over the limit.
  if (!ParseDecimal(Digits, Version) || Version > AgentVersionMaximum) {
    throw ToolError(ExitCode::BadManifest,
                    LineError(1, "agent version " + std::string(Digits) +
                                     " is above 65535; the driver keeps only its low 16 bits and would "
                                     "order this manifest wrongly"));
  }
  return static_cast<uint16_t>(Version);
}

// One record line, cut like the driver's pattern cuts it: digest, blanks, path, blanks, size.
ManifestEntry ParseRecord(const Line &RecordLine, std::string_view Text) {
  // The one cursor for the whole line; the lambdas below capture it by reference, so their
  // messages tell where parsing stands.
  size_t Column = 0;
  // Past the end this gives 0, which is neither blank, digit nor path character, so the scans stop
  // there by themselves. A real NUL cannot occur, as ParseManifest has refused it.
  auto Here = [&] { return Column < Text.size() ? static_cast<uint8_t>(Text[Column]) : uint8_t{0}; };
  auto AtColumn = [&](const std::string &What) {
    return LineError(RecordLine.Number, What + " at column " + std::to_string(Column + 1));
  };
  auto Found = [&] { return Column < Text.size() ? ", found " + DescribeByte(Here()) : ", found the line end"; };

  if (IsBlank(Here())) {
    throw ToolError(ExitCode::BadManifest,
                    LineError(RecordLine.Number, "starts with a blank; a record starts with its digest"));
  }
  size_t DigestStart = Column;
  while (Column < Text.size() && IsHexDigit(Here())) {
    Column++;
  }
  if (Column == DigestStart) {
    throw ToolError(ExitCode::BadManifest,
                    AtColumn("not a record (\"<digest> <path> <size>\"): expected hex digits" + Found()));
  }
  size_t DigestLength = Column - DigestStart;
  // Asked before the length, so a stray character is shown where it stands: a 'g' as the 11th
  // character is reported at column 11, not as a digest of 10 digits.
  if (!IsBlank(Here())) {
    throw ToolError(ExitCode::BadManifest, AtColumn("expected a blank after the digest" + Found()));
  }
  if (DigestLength != DigestSize * 2) {
    throw ToolError(ExitCode::BadManifest,
                    LineError(RecordLine.Number, "the digest has " + std::to_string(DigestLength) +
                                                     " hex digits; a SHA-256 digest has 64"));
  }
  ManifestEntry Entry;
  Entry.Line = RecordLine.Number;
  for (size_t Index = 0; Index < DigestSize; Index++) {
    // Two digits make a byte, high half first: "a7" is 10 << 4 | 7 = 0xA7. The length check above
    // keeps both indexes inside the line.
    Entry.FileDigest[Index] = static_cast<uint8_t>(HexValue(static_cast<uint8_t>(Text[DigestStart + 2 * Index])) << 4 |
                                                   HexValue(static_cast<uint8_t>(Text[DigestStart + 2 * Index + 1])));
  }
  while (IsBlank(Here())) {
    Column++;
  }

  size_t PathStart = Column;
  while (Column < Text.size() && IsRecordPathCharacter(Here())) {
    Column++;
  }
  if (Column == PathStart) {
    throw ToolError(ExitCode::BadManifest, AtColumn("expected the path" + Found()));
  }
  // The scan stops at the line end, at a blank or at a foreign character; only the last is an
  // error here. A line that ends after the path is caught when the size is looked for.
  if (Column < Text.size() && !IsBlank(Here())) {
    throw ToolError(ExitCode::BadManifest,
                    AtColumn(DescribeByte(Here()) +
                             " cannot appear in a path (letters, digits, '.', '_', '-' and separators only)"));
  }
  // Kept as written, separators and letter case included, since messages quote it.
  Entry.Path = std::string(Text.substr(PathStart, Column - PathStart));
  while (IsBlank(Here())) {
    Column++;
  }

  size_t SizeStart = Column;
  while (Column < Text.size() && IsDigit(Here())) {
    Column++;
  }
  if (Column == SizeStart) {
    throw ToolError(ExitCode::BadManifest, AtColumn("expected the size in decimal" + Found()));
  }
  // Trailing blanks were trimmed by the caller, so whatever follows the digits is real text.
  if (Column != Text.size()) {
    throw ToolError(ExitCode::BadManifest, AtColumn("unexpected text after the size" + Found()));
  }
  if (!ParseDecimal(Text.substr(SizeStart, Column - SizeStart), Entry.Size)) {
    throw ToolError(ExitCode::BadManifest, LineError(RecordLine.Number, "the size does not fit 64 bits"));
  }
  if (Entry.Size == 0) {
    throw ToolError(ExitCode::BadManifest,
                    LineError(RecordLine.Number, "size 0; the driver's digest check refuses empty files"));
  }

  // The scan above judged single characters; this adds the rules about components: none empty, no
  // "." or "..", the length limit and the protected folder.
  std::string PathProblem = CheckPathComponents(SplitPath(Entry.Path));
  if (!PathProblem.empty()) {
    throw ToolError(ExitCode::BadManifest, LineError(RecordLine.Number, "path '" + Entry.Path + "' " + PathProblem));
  }
  if (IsManifestOrSignature(SplitPath(Entry.Path))) {
    throw ToolError(ExitCode::BadManifest,
                    LineError(RecordLine.Number, "path '" + Entry.Path +
                                                     "' would overwrite the manifest or signature the driver "
                                                     "stages in the root"));
  }
  return Entry;
}

} // namespace

bool IsPathComponentCharacter(char Character) {
  return (Character >= 'a' && Character <= 'z') || (Character >= 'A' && Character <= 'Z') ||
         (Character >= '0' && Character <= '9') || Character == '_' || Character == '.' || Character == '-';
}

// Keeps empty components instead of dropping them: "a//b" gives "a", "" and "b", and an empty path
// gives one empty component. CheckPathComponents relies on this to refuse leading, trailing and
// doubled separators.
std::vector<std::string> SplitPath(std::string_view Path) {
  std::vector<std::string> Components(1);
  for (char Character : Path) {
    if (IsSeparator(static_cast<uint8_t>(Character))) {
      Components.emplace_back();
    } else {
      Components.back() += Character;
    }
  }
  return Components;
}

// The form in which paths are compared: {"EFI", "Boot", "X.efi"} becomes "efi/boot/x.efi". An
// empty first component leaves no trace in the result, so the parser refuses empty components
// before it compares.
std::string CanonicalPath(const std::vector<std::string> &Components) {
  std::string Canonical;
  for (const std::string &Component : Components) {
    if (!Canonical.empty()) {
      Canonical += '/';
    }
    for (char Character : Component) {
      Canonical += LowerCase(Character);
    }
  }
  return Canonical;
}

// Only a file in the root counts, in any letter case: "Recovery.MFT" does, "sub/recovery.mft" does
// not.
bool IsManifestOrSignature(const std::vector<std::string> &Components) {
  if (Components.size() != 1) {
    return false;
  }
  std::string Name = CanonicalPath(Components);
  return Name == ManifestFileName || Name == SignatureFileName;
}

// Returns text only for another spelling of the two names: "Recovery.MFT" gives a problem, while
// "recovery.mft" itself and "readme.txt" give none.
std::string RootNameTwinProblem(const std::vector<std::string> &Components) {
  if (!IsManifestOrSignature(Components) || Components.front() == ManifestFileName ||
      Components.front() == SignatureFileName) {
    return "";
  }
  return "names the same file as " + CanonicalPath(Components) +
         " on FAT recovery media and on the RAM disk (letter case does not count there); one would replace "
         "the other";
}

// Returns the first problem found, worded to follow the quoted path in a sentence, or an empty
// string. The order matters for the message: the component rules come before the test for the
// protected folder.
std::string CheckPathComponents(const std::vector<std::string> &Components) {
  for (const std::string &Component : Components) {
    if (Component.empty()) {
      return "has an empty component (a leading, trailing or doubled separator)";
    }
    if (Component == "." || Component == "..") {
      return "has a '" + Component + "' component; paths must stay inside the recovery folder";
    }
    if (Component.size() > PathComponentMaximum) {
      return "has a name of " + std::to_string(Component.size()) + " characters; the driver handles at most " +
             std::to_string(PathComponentMaximum);
    }
    for (char Character : Component) {
      // The general test below would refuse blanks too; this one only gives the more telling
      // reason.
      if (Character == ' ' || Character == '\t') {
        return "has a blank in '" + Component + "'; a blank ends the path in a manifest record";
      }
      if (!IsPathComponentCharacter(Character)) {
        return "has " + DescribeByte(static_cast<uint8_t>(Character)) + " in '" + Component +
               "'; names may hold only letters, digits, '.', '_' and '-'";
      }
    }
  }
  // The protected folder, every folder on the way to it and everything inside it.
  std::string Canonical = CanonicalPath(Components);
  std::string_view Protected = ProtectedFirmwareFolder;
  // True for the folder itself and its parents: "efi/kx" is a prefix and the next character is
  // '/', while "efi/k" is followed by 'x' and passes. A longer path fails the comparison first, so
  // the index stays in range.
  bool OnTheWay = Protected.substr(0, Canonical.size()) == Canonical &&
                  (Canonical.size() == Protected.size() || Protected[Canonical.size()] == '/');
  // The '/' after the prefix is what separates "efi/kx/devfw/a.bin", which is inside, from
  // "efi/kx/devfw2", which is not.
  bool Inside = Canonical.size() > Protected.size() && Canonical.substr(0, Protected.size()) == Protected &&
                Canonical[Protected.size()] == '/';
  if (OnTheWay || Inside) {
    return "lies in or on the way to the protected firmware folder \"efi/kx/devfw\", which the driver never "
           "stages";
  }
  return "";
}

// Shows a byte so that it stays readable in a message: '%' in quotes, a space as "a blank", and
// control or non-ASCII bytes in hex, a tab being "byte 0x09".
std::string DescribeByte(uint8_t Byte) {
  char Text[16];
  if (Byte > 0x20 && Byte < 0x7F) {
    std::snprintf(Text, sizeof(Text), "'%c'", Byte);
  } else if (Byte == ' ') {
    return "a blank";
  } else {
    std::snprintf(Text, sizeof(Text), "byte 0x%02X", Byte);
  }
  return Text;
}

// High half first and in lower case; ParseRecord reads the pairs back in the same order.
std::string BytesToHex(std::span<const uint8_t> Bytes) {
  static constexpr char HexDigits[] = "0123456789abcdef";
  std::string Hex;
  for (uint8_t Byte : Bytes) {
    Hex += HexDigits[Byte >> 4];
    Hex += HexDigits[Byte & 0x0F];
  }
  return Hex;
}

std::string FormatHeader(uint16_t AgentVersion) {
  return std::string(AgentVersionKey) + std::to_string(AgentVersion) + "\r\n";
}

// The counterpart of ParseRecord, with single blanks between the fields. Nothing is checked here,
// so the path must already have passed CheckPathComponents.
std::string FormatRecord(const Digest &FileDigest, std::string_view BackslashPath, uint64_t Size) {
  return BytesToHex(FileDigest) + " " + std::string(BackslashPath) + " " + std::to_string(Size) + "\r\n";
}

// Both limits are themselves allowed. The message spells the numbers out, so they must change
// together with the constants.
std::string CheckManifestSize(uint64_t Size) {
  if (Size < ManifestMinimumSize || Size > ManifestMaximumSize) {
    return "the manifest is " + std::to_string(Size) + " bytes; the driver accepts 16 to 999999 bytes";
  }
  return "";
}

std::vector<uint8_t> ReadManifestFile(const std::filesystem::path &Path) {
  std::error_code Error;
  // Asking for the size first refuses an unfit file as BadManifest without reading it.
  // ReadInputFile applies the upper limit again, which covers a file that grows in between.
  uint64_t Size = std::filesystem::file_size(Path, Error);
  if (Error) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read manifest " + Quoted(Path) + ": " + Error.message());
  }
  std::string SizeProblem = CheckManifestSize(Size);
  if (!SizeProblem.empty()) {
    throw ToolError(ExitCode::BadManifest, Quoted(Path) + ": " + SizeProblem);
  }
  return ReadInputFile(Path, "manifest", ManifestMaximumSize);
}

ParsedManifest ParseManifest(std::span<const uint8_t> Manifest) {
  // Also guarantees that there is text, and so at least one line, for Lines.front() below.
  std::string SizeProblem = CheckManifestSize(Manifest.size());
  if (!SizeProblem.empty()) {
    throw ToolError(ExitCode::BadManifest, SizeProblem);
  }
  std::string_view Text(reinterpret_cast<const char *>(Manifest.data()), Manifest.size());
  std::vector<Line> Lines = SplitLines(Text);
  // Searched line by line rather than in the whole text so that the error can name the line.
  for (const Line &Each : Lines) {
    if (Each.Text.find('\0') != std::string_view::npos) {
      throw ToolError(ExitCode::BadManifest,
                      LineError(Each.Number, "holds a NUL byte; the driver stops reading the manifest there"));
    }
  }
  if (Text.find('\n') == std::string_view::npos) {
    throw ToolError(ExitCode::BadManifest, LineError(1, "no line feed after the header; the driver finds no records"));
  }

  ParsedManifest Parsed;
  Parsed.AgentVersion = ParseHeader(Lines.front());
  std::map<std::string, size_t> LineOfPath;
  for (size_t Index = 1; Index < Lines.size(); Index++) {
    // Blanks and carriage returns at the end are cut before the test, so a line holding only these
    // counts as empty.
    std::string_view Content = TrimLineEnd(Lines[Index].Text);
    if (Content.empty()) {
      // Blank lines are eaten by the line end of the record before them; before the first record
      // there is none, and the driver's positions would drift off the start of every record.
      if (Parsed.Entries.empty()) {
        throw ToolError(ExitCode::BadManifest,
                        LineError(Lines[Index].Number, "empty line before the first record; records must "
                                                       "follow the header directly"));
      }
      continue;
    }
    ManifestEntry Entry = ParseRecord(Lines[Index], Content);
    auto [Previous, Inserted] = LineOfPath.emplace(CanonicalPath(SplitPath(Entry.Path)), Entry.Line);
    if (!Inserted) {
      throw ToolError(ExitCode::BadManifest,
                      LineError(Entry.Line, "'" + Entry.Path + "' names the same file as line " +
                                                std::to_string(Previous->second) +
                                                " (letter case and separators do not count on the RAM disk)"));
    }
    Parsed.Entries.push_back(std::move(Entry));
  }
  // A header alone can pass the size check: "agent_version=1" with CR LF is 17 bytes, and it ends
  // up here.
  if (Parsed.Entries.empty()) {
    throw ToolError(ExitCode::BadManifest,
                    LineError(2, "no records after the header; the driver needs at least one file"));
  }
  return Parsed;
}

} // namespace RecoveryManifest
