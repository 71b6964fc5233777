// How matching time grows with the text: the manifest record pattern over texts of manifest lines
// of 100,000 and 1,000,000 characters. RecordWalk reads every record the way the manifest parser
// does, one search per record from the end of the last match; SearchToLastLine makes one search
// scan past lines that almost match (no size) to the only record, at the very end. Both should take
// ten times as long on the text ten times as long.
#include <benchmark/benchmark.h>

#include <string>

#include "RegexOracle.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"

namespace {

const std::u16string Digest = u"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

std::u16string NumberText(size_t Value) {
  std::u16string Text;
  do {
    Text.insert(Text.begin(), static_cast<char16_t>(u'0' + Value % 10));
    Value /= 10;
  } while (Value != 0);
  return Text;
}

std::u16string RecordLine(size_t Index, bool WithSize) {
  std::u16string Line = Digest + u" efi\\kx\\payload\\file" + NumberText(Index) + u".bin";
  if (WithSize) {
    Line += u" " + NumberText(Index * 4096 + 17);
  }
  return Line + u"\r\n";
}

// Lines until Length characters; the last one is a complete record when LastOnly is set, and every
// line is one otherwise.
std::u16string ManifestText(size_t Length, bool LastOnly) {
  std::u16string Text;
  const std::u16string Last = RecordLine(0, true);
  for (size_t Index = 1; Text.size() < Length; Index++) {
    Text += RecordLine(Index, !LastOnly);
  }
  if (LastOnly) {
    Text.resize(Length - Last.size() - 2);
    Text += u"\r\n" + Last;
  } else {
    Text.resize(Length);
  }
  return Text;
}

// The simulator supplies the pool the engine works from.
struct Firmware {
  Firmware() { InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable()); }
  ~Firmware() { InitializeDriverLib(nullptr, nullptr); }
  sim::Simulator Sim;
};

void RecordWalk(benchmark::State &State) {
  Firmware Pool;
  const std::u16string Text = ManifestText(static_cast<size_t>(State.range(0)), false);
  RegexProgram *Program = nullptr;
  if (RegexCompile(regex_oracle::ManifestPattern.c_str(), &Program) != EFI_SUCCESS) {
    State.SkipWithError("the pattern does not compile");
    return;
  }
  RegexSpan Captures[4];
  size_t Records = 0;
  for (auto _ : State) {
    Records = 0;
    BOOLEAN Matched = TRUE;
    for (size_t Position = 0; Matched;) {
      if (RegexSearch(Program, Text.c_str() + Position, &Matched, Captures) != EFI_SUCCESS) {
        State.SkipWithError("search failed");
        break;
      }
      if (Matched) {
        Position += Captures[0].Start + Captures[0].Length;
        Records++;
      }
    }
  }
  RegexFreeProgram(Program);
  State.counters["records"] = static_cast<double>(Records);
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void SearchToLastLine(benchmark::State &State) {
  Firmware Pool;
  const std::u16string Text = ManifestText(static_cast<size_t>(State.range(0)), true);
  RegexProgram *Program = nullptr;
  if (RegexCompile(regex_oracle::ManifestPattern.c_str(), &Program) != EFI_SUCCESS) {
    State.SkipWithError("the pattern does not compile");
    return;
  }
  RegexSpan Captures[4];
  for (auto _ : State) {
    BOOLEAN Matched = FALSE;
    if (RegexSearch(Program, Text.c_str(), &Matched, Captures) != EFI_SUCCESS || !Matched ||
        Captures[0].Start + Captures[0].Length != Text.size()) {
      State.SkipWithError("the record at the end was not found");
      break;
    }
  }
  RegexFreeProgram(Program);
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

BENCHMARK(RecordWalk)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchToLastLine)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
