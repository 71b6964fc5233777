// The record loop the staging step runs over a manifest, for the tests, the fuzzer and the
// benchmark: convert, step over the header, read records until one fails.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/lib/Memory.h"
#include "recovery/acquire/ManifestRecord.h"
#include "recovery/acquire/ManifestText.h"

namespace manifest_test {

struct WalkedRecord {
  std::array<UINT8, MANIFEST_DIGEST_SIZE> Digest;
  std::u16string Path;
  UINT64 Size;
};

struct Walk {
  EFI_STATUS Status; // what ended the walk: a conversion or header failure, or the failing record
  std::vector<WalkedRecord> Records;
};

// OnRecord sees each record before its path is freed. Text is the caller's so that repeated walks
// (the benchmark) need not allocate it each time; it must hold Size + 1 characters.
template <typename OnRecordT>
EFI_STATUS WalkManifestText(const UINT8 *Manifest, UINTN Size, std::vector<CHAR16> &Text, OnRecordT &&OnRecord) {
  EFI_STATUS Status = ConvertManifestToText(Manifest, Size, Text.data(), Text.size() * sizeof(CHAR16));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Position = 0;
  Status = SkipManifestHeader(Text.data(), Size, &Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (;;) {
    ManifestRecord Record;
    UINTN Consumed = 0;
    Status = ReadManifestRecord(Text.data() + Position, &Record, &Consumed);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    OnRecord(Record, Position);
    FreePool(Record.Path);
    Position += Consumed;
  }
}

inline Walk WalkManifest(const std::string &Manifest) {
  Walk Result;
  std::vector<CHAR16> Text(Manifest.size() + 1);
  Result.Status =
      WalkManifestText(reinterpret_cast<const UINT8 *>(Manifest.data()), Manifest.size(), Text,
                       [&](const ManifestRecord &Record, UINTN) {
                         WalkedRecord Walked;
                         std::copy(std::begin(Record.Digest), std::end(Record.Digest), Walked.Digest.begin());
                         Walked.Path = Record.Path;
                         Walked.Size = Record.Size;
                         Result.Records.push_back(Walked);
                       });
  return Result;
}

} // namespace manifest_test
