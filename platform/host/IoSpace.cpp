// I/O ports and memory-mapped registers of the simulated machine. A later mapping of a port or
// address wins over an earlier one, so a test can put its own device over a default model.
#include <memory>
#include <stdexcept>

#include "Simulator.h"

namespace sim {

namespace {

constexpr UINTN INDEXED_BANK_SIZE = 256;

// Also serves as the width check for both address spaces, since any other width throws. Width 2
// gives (1 << 16) - 1 = 0xFFFF; width 8 has its own case because shifting a 64-bit value by 64 is
// undefined.
UINT64 AllOnes(UINTN Width) {
  switch (Width) {
  case 1:
  case 2:
  case 4:
    return (1ULL << (8 * Width)) - 1;
  case 8:
    return ~0ULL;
  }
  throw std::invalid_argument("an I/O access is 1, 2, 4 or 8 bytes wide");
}

UINT32 PortMask(UINTN Width) {
  if (Width == 8) {
    throw std::invalid_argument("a port access is 1, 2 or 4 bytes wide");
  }
  return static_cast<UINT32>(AllOnes(Width));
}

std::string AccessText(const char *Direction, const char *Where, UINT64 Location, UINTN Width, UINT64 Value) {
  return std::string(Direction) + " " + Where + "=" + HexText(Location) + " width=" + HexText(Width) +
         " value=" + HexText(Value);
}

} // namespace

// Either callback may be empty: reads of the range then give all ones and writes are dropped.
void IoSpace::MapPorts(UINT16 First, UINT16 Count, PortRead Read, PortWrite Write) {
  Ports_.push_back(PortRange{First, Count, std::move(Read), std::move(Write)});
}

void IoSpace::MapMmio(UINTN Base, UINTN Size, MmioReadFn Read, MmioWriteFn Write) {
  Mmio_.push_back(MmioRange{Base, Size, std::move(Read), std::move(Write)});
}

// Bank is held by pointer and must outlive the mappings. Its size is looked up on each access, so
// growing or shrinking it later takes effect at once.
void IoSpace::AddIndexedBank(UINT16 IndexPort, UINT16 DataPort, std::vector<UINT8> *Bank) {
  // The selected index is the pair's own latch, shared by both ports. A bank shorter than 256
  // bytes behaves like unbacked cells past its end: they read as all ones and ignore writes.
  auto Selected = std::make_shared<UINT8>(0);
  // The modulo keeps the low byte of a wider write: 0x1234 selects cell 0x34.
  MapPorts(
      IndexPort, 1, [Selected](UINT16, UINTN) -> UINT32 { return *Selected; },
      [Selected](UINT16, UINTN, UINT32 Value) { *Selected = static_cast<UINT8>(Value % INDEXED_BANK_SIZE); });
  MapPorts(
      DataPort, 1,
      [Selected, Bank](UINT16, UINTN) -> UINT32 { return *Selected < Bank->size() ? (*Bank)[*Selected] : 0xFF; },
      [Selected, Bank](UINT16, UINTN, UINT32 Value) {
        if (*Selected < Bank->size()) {
          (*Bank)[*Selected] = static_cast<UINT8>(Value);
        }
      });
}

UINT32 IoSpace::ReadPort(UINT16 Port, UINTN Width) {
  const UINT32 Mask = PortMask(Width);
  UINT32 Value = Mask;
  // Walks from the newest range to the oldest and stops at the first hit. Comparing the offset
  // with Count, rather than the port with First + Count, needs no end value: First 0x70 with Count
  // 2 matches 0x70 and 0x71.
  for (auto Range = Ports_.rbegin(); Range != Ports_.rend(); ++Range) {
    if (Port >= Range->First && Port - Range->First < Range->Count) {
      Value = Range->Read ? Range->Read(Port, Width) & Mask : Mask;
      break;
    }
  }
  // Traced after the lookup, because the value is known only then; anything the handler logs
  // itself comes before this entry.
  if (Trace_) {
    Log_.Record("Io", AccessText("in", "port", Port, Width, Value));
  }
  return Value;
}

void IoSpace::WritePort(UINT16 Port, UINTN Width, UINT32 Value) {
  // Cut to the access width first, so the trace and the device see the same value: 0x1FF written
  // with width 1 becomes 0xFF.
  Value &= PortMask(Width);
  if (Trace_) {
    Log_.Record("Io", AccessText("out", "port", Port, Width, Value));
  }
  for (auto Range = Ports_.rbegin(); Range != Ports_.rend(); ++Range) {
    if (Port >= Range->First && Port - Range->First < Range->Count) {
      if (Range->Write) {
        Range->Write(Port, Width, Value);
      }
      // The search ends here even when the range has no write handler, so it still hides an older
      // mapping beneath it.
      return;
    }
  }
}

UINT64 IoSpace::ReadMmio(UINTN Address, UINTN Width) {
  const UINT64 Mask = AllOnes(Width);
  UINT64 Value = Mask;
  for (auto Range = Mmio_.rbegin(); Range != Mmio_.rend(); ++Range) {
    // The lower bound must be tested first, as the unsigned subtraction would wrap for an address
    // below Base. The offset form also holds for a range that ends at the very top of the address
    // space, where Base + Size would overflow to 0.
    if (Address >= Range->Base && Address - Range->Base < Range->Size) {
      Value = Range->Read ? Range->Read(Address, Width) & Mask : Mask;
      break;
    }
  }
  if (Trace_) {
    Log_.Record("Io", AccessText("read", "address", Address, Width, Value));
  }
  return Value;
}

void IoSpace::WriteMmio(UINTN Address, UINTN Width, UINT64 Value) {
  Value &= AllOnes(Width);
  // Logged before the handler runs, so entries made by the device follow the access that caused
  // them.
  if (Trace_) {
    Log_.Record("Io", AccessText("write", "address", Address, Width, Value));
  }
  for (auto Range = Mmio_.rbegin(); Range != Mmio_.rend(); ++Range) {
    if (Address >= Range->Base && Address - Range->Base < Range->Size) {
      if (Range->Write) {
        Range->Write(Address, Width, Value);
      }
      return;
    }
  }
}

} // namespace sim
