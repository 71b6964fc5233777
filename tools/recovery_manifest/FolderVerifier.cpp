/*
 * Checks a recovery folder in three stages: the signature, the manifest's form, then the files.
 * The manifest is read once and the same bytes go to the signature check and to the parser, so
 * what is parsed is what was verified. A failure in the first two stages throws and ends the run,
 * while file findings gather in one list and are all printed. Listed files are checked before
 * unlisted ones, so a missing or altered file decides the exit code ahead of an extra one.
 */
#include "FolderVerifier.h"

#include "FileIo.h"
#include "ManifestFormat.h"
#include "ManifestWriter.h"
#include "Signing.h"

#include <ostream>
#include <set>

namespace RecoveryManifest {

namespace {

// A signature file larger than this is certainly not one RSA-2048 block.
constexpr uint64_t SignatureFileLimit = 1 << 16;

// One finding about a file. Text lacks the program's name, which is put in front on printing; the
// position in the list matters, since the first Code becomes the exit code.
struct Problem {
  ExitCode Code;
  std::string Text;
};

// Returns quietly when the signature holds and throws BadSignature otherwise. The length is
// compared before the key is loaded, so a cut or padded signature file gets a message of its own.
void CheckSignature(const std::filesystem::path &Folder, const std::filesystem::path &KeyPath,
                    std::span<const uint8_t> Manifest, std::ostream &Out) {
  std::filesystem::path SignaturePath = Folder / SignatureFileName;
  std::vector<uint8_t> Signature = ReadInputFile(SignaturePath, "signature", SignatureFileLimit);
  if (Signature.size() != SignatureSize) {
    throw ToolError(ExitCode::BadSignature, Quoted(SignaturePath) + " is " + std::to_string(Signature.size()) +
                                                " bytes; an RSA-2048 signature is 256");
  }
  KeyBlob Key = LoadKeyBlob(KeyPath);
  switch (CheckManifestSignature(Key, Manifest, Signature)) {
  case SignatureMatch::Primary:
    return;
  // Counts as valid: the note goes to Out and the exit code stays unaffected.
  case SignatureMatch::Reversed:
    Out << "note: the signature verifies only with key and signature byte-reversed; the driver accepts "
           "that on its second try\n";
    return;
  case SignatureMatch::None:
    break;
  }
  throw ToolError(ExitCode::BadSignature, Quoted(SignaturePath) + " does not sign " +
                                              Quoted(Folder / ManifestFileName) + " under the key " + Quoted(KeyPath) +
                                              "; the manifest, the signature or the key is wrong");
}

// Walks the record's path below Folder without following links, so that no record reaches a
// file outside the folder.
std::string FindListedFile(const std::filesystem::path &Folder, const std::vector<std::string> &Components,
                           std::filesystem::path &Found) {
  // Found grows by one component per pass, so on success it is the full path for the caller to
  // digest. An empty return means the file was found; other text is the reason it was not.
  Found = Folder;
  for (size_t Index = 0; Index < Components.size(); Index++) {
    Found /= Components[Index];
    std::error_code Error;
    std::filesystem::file_status Status = std::filesystem::symlink_status(Found, Error);
    // A status that could not be read also counts as not existing here, so such a file is reported
    // as missing.
    if (!std::filesystem::exists(Status)) {
      return "not in the folder";
    }
    bool Last = Index + 1 == Components.size();
    // Tested on parent folders as well as on the file. It comes before the type tests because
    // symlink_status describes the link itself, which is neither a regular file nor a folder and
    // would get a less exact message.
    if (std::filesystem::is_symlink(Status)) {
      return "reached through a symbolic link, which is not followed";
    }
    if (Last && !std::filesystem::is_regular_file(Status)) {
      return "not a regular file";
    }
    if (!Last && !std::filesystem::is_directory(Status)) {
      // Names the path up to the component that failed: for efi/boot/x.efi with boot being a file,
      // Index is 1 and the first two components are joined.
      return JoinPath({Components.begin(), Components.begin() + static_cast<long>(Index) + 1}, '/') +
             " is not a folder";
    }
  }
  return "";
}

// Adds at most one problem per record: missing, else wrong size, else wrong digest.
void CheckListedFile(const std::filesystem::path &Folder, const ManifestEntry &Entry, std::vector<Problem> &Problems) {
  std::string Where = "'" + Entry.Path + "' (line " + std::to_string(Entry.Line) + ")";
  std::filesystem::path Path;
  std::string Missing = FindListedFile(Folder, SplitPath(Entry.Path), Path);
  if (!Missing.empty()) {
    Problems.push_back({ExitCode::MissingFile, "missing file " + Where + ": " + Missing});
    return;
  }
  FileDigest Content = DigestFile(Path);
  // A different size already proves different content, so the digest is compared only when the
  // sizes agree.
  if (Content.Size != Entry.Size) {
    Problems.push_back({ExitCode::ContentMismatch, "wrong size of " + Where + ": " + std::to_string(Content.Size) +
                                                       " bytes, the manifest says " + std::to_string(Entry.Size)});
  } else if (Content.Value != Entry.FileDigest) {
    Problems.push_back({ExitCode::ContentMismatch, "wrong digest of " + Where + ": SHA-256 " +
                                                       BytesToHex(Content.Value) + ", the manifest says " +
                                                       BytesToHex(Entry.FileDigest)});
  }
}

// Goes the other way round, from the folder to the manifest, to find files that no record names.
void CheckUnlistedFiles(const std::filesystem::path &Folder, const ParsedManifest &Manifest,
                        std::vector<Problem> &Problems) {
  std::set<std::string> Listed;
  for (const ManifestEntry &Entry : Manifest.Entries) {
    // Splitting and joining again makes '\' and '/' records comparable with the listing. Letter
    // case is kept, so a record "EFI\a.efi" does not cover a file efi/a.efi.
    Listed.insert(JoinPath(SplitPath(Entry.Path), '/'));
  }
  FolderListing Listing = ListFolder(Folder);
  for (const auto *Group : {&Listing.Files, &Listing.Others}) {
    for (const auto &Components : *Group) {
      // Must precede the skip below: IsManifestOrSignature ignores letter case, so "Recovery.MFT"
      // would otherwise be passed over in silence.
      std::string Twin = RootNameTwinProblem(Components);
      if (!Twin.empty()) {
        Problems.push_back({ExitCode::UnlistedFile, "file '" + JoinPath(Components, '\\') + "' " + Twin});
        continue;
      }
      if (IsManifestOrSignature(Components) || Listed.count(JoinPath(Components, '/')) != 0) {
        continue;
      }
      Problems.push_back({ExitCode::UnlistedFile, "file not listed in the manifest: '" + JoinPath(Components, '\\') +
                                                      "'; the driver would not stage it"});
    }
  }
}

} // namespace

ExitCode VerifyFolder(const std::filesystem::path &Folder, const std::filesystem::path &KeyPath, std::ostream &Out,
                      std::ostream &Errors) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Folder, Error)) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read folder " + Quoted(Folder) + ": not a folder");
  }
  std::filesystem::path ManifestPath = Folder / ManifestFileName;
  std::vector<uint8_t> Manifest = ReadManifestFile(ManifestPath);
  // The signature comes first: a tampered manifest should be reported as tampered, not as
  // whatever form error the change happens to make.
  CheckSignature(Folder, KeyPath, Manifest, Out);
  ParsedManifest Parsed;
  try {
    // The parser knows only lines and sizes, not the file's name, so the path is put in front here
    // and the exit code is kept.
    Parsed = ParseManifest(Manifest);
  } catch (const ToolError &Failure) {
    throw ToolError(Failure.Code(), Quoted(ManifestPath) + " " + Failure.what());
  }

  std::vector<Problem> Problems;
  for (const ManifestEntry &Entry : Parsed.Entries) {
    CheckListedFile(Folder, Entry, Problems);
  }
  CheckUnlistedFiles(Folder, Parsed, Problems);
  for (const Problem &Each : Problems) {
    Errors << "recovery-manifest: " << Each.Text << "\n";
  }
  if (!Problems.empty()) {
    return Problems.front().Code;
  }
  Out << "OK: " << Folder.string() << ": signature valid, agent version " << Parsed.AgentVersion << ", "
      << Parsed.Entries.size() << " files match their records\n";
  return ExitCode::Ok;
}

} // namespace RecoveryManifest
