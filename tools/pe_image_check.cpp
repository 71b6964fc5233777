// Checks that each file named on the command line is a PE32+ image for x86-64 with the subsystem
// of a UEFI boot-service driver (or the one given with --subsystem N), and prints its size. Exits
// non-zero when any file fails, saying why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint16_t MACHINE_X64 = 0x8664;
constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;
constexpr uint16_t SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;

uint16_t Read16(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}
uint32_t Read32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return Read16(Bytes, Offset) | (static_cast<uint32_t>(Read16(Bytes, Offset + 2)) << 16);
}

// Returns an empty string when the image passes, else the reason it does not.
std::string CheckImage(const std::vector<uint8_t> &Bytes, uint16_t Subsystem) {
  if (Bytes.size() < 0x40 || Bytes[0] != 'M' || Bytes[1] != 'Z') {
    return "no MZ header";
  }
  uint32_t PeOffset = Read32(Bytes, 0x3C);
  // Signature (4), file header (20), then the optional header up to Subsystem at offset 68.
  if (static_cast<uint64_t>(PeOffset) + 24 + 70 > Bytes.size()) {
    return "PE header outside the file";
  }
  if (std::memcmp(&Bytes[PeOffset], "PE\0\0", 4) != 0) {
    return "no PE signature";
  }
  uint16_t Machine = Read16(Bytes, PeOffset + 4);
  uint16_t Magic = Read16(Bytes, PeOffset + 24);
  uint16_t ImageSubsystem = Read16(Bytes, PeOffset + 24 + 68);
  char Reason[128];
  if (Machine != MACHINE_X64) {
    std::snprintf(Reason, sizeof(Reason), "machine 0x%04x, not 0x8664", Machine);
    return Reason;
  }
  if (Magic != PE32_PLUS_MAGIC) {
    std::snprintf(Reason, sizeof(Reason), "optional-header magic 0x%03x, not PE32+ 0x20b", Magic);
    return Reason;
  }
  if (ImageSubsystem != Subsystem) {
    std::snprintf(Reason, sizeof(Reason), "subsystem %u, not %u", ImageSubsystem, Subsystem);
    return Reason;
  }
  return "";
}

} // namespace

int main(int argc, char **argv) {
  uint16_t Subsystem = SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  int Failures = 0;
  int Checked = 0;
  for (int Index = 1; Index < argc; Index++) {
    if (std::strcmp(argv[Index], "--subsystem") == 0 && Index + 1 < argc) {
      Subsystem = static_cast<uint16_t>(std::strtoul(argv[++Index], nullptr, 0));
      continue;
    }
    std::ifstream File(argv[Index], std::ios::binary);
    if (!File) {
      std::printf("FAIL %s: cannot be read\n", argv[Index]);
      Failures++;
      continue;
    }
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    std::string Reason = CheckImage(Bytes, Subsystem);
    Checked++;
    if (Reason.empty()) {
      std::printf("ok   %s: PE32+ x64, subsystem %u, %zu bytes\n", argv[Index], Subsystem, Bytes.size());
    } else {
      std::printf("FAIL %s: %s\n", argv[Index], Reason.c_str());
      Failures++;
    }
  }
  if (Checked == 0 && Failures == 0) {
    std::fprintf(stderr, "usage: pe_image_check [--subsystem N] image.efi...\n");
    return 2;
  }
  return Failures == 0 ? 0 : 1;
}
