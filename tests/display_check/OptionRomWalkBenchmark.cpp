// The option-ROM walk's cost per image: a ROM of N images of one 512-byte unit each, the last one
// marked, walked whole. The walk is linear in the images it passes; the fitted complexity line says
// whether it stays so up to the 128 images a 64 KiB ROM can hold.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "display_check/DisplayCheckInternal.h"

namespace {

constexpr size_t UNIT = 512;
constexpr size_t PCIR_OFFSET = 0x1C;

std::vector<UINT8> RomOfImages(size_t Count) {
  std::vector<UINT8> Rom(Count * UNIT, 0);
  for (size_t Index = 0; Index < Count; Index++) {
    UINT8 *Image = Rom.data() + Index * UNIT;
    Image[0] = 0x55;
    Image[1] = 0xAA;
    Image[0x18] = PCIR_OFFSET;
    std::memcpy(Image + PCIR_OFFSET, "PCIR", 4);
    Image[PCIR_OFFSET + 0x10] = 1;                                // one unit long
    Image[PCIR_OFFSET + 0x14] = Index % 2 == 0 ? 0x00 : 0x03;     // legacy and EFI in turn
    Image[PCIR_OFFSET + 0x15] = Index + 1 == Count ? 0x80 : 0x00; // the last image
  }
  return Rom;
}

void BM_WalkOptionRom(benchmark::State &State) {
  const auto Count = static_cast<size_t>(State.range(0));
  std::vector<UINT8> Rom = RomOfImages(Count);
  for (auto _ : State) {
    OptionRomContents Found = WalkOptionRom(Rom.data(), Rom.size());
    benchmark::DoNotOptimize(Found);
  }
  if (!WalkOptionRom(Rom.data(), Rom.size()).HasLegacyImage) {
    State.SkipWithError("the walk found no legacy image");
  }
  State.SetComplexityN(static_cast<int64_t>(Count));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Rom.size()));
  State.counters["images"] = static_cast<double>(Count);
}
BENCHMARK(BM_WalkOptionRom)->RangeMultiplier(4)->Range(1, 128)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
