// The PCI I/O protocol of one PCI function, with the configuration-space offsets the drivers read.
#pragma once

#include "SystemTable.h"

// Gives a driver access to a single PCI function without knowing how the bus is wired.
// Configuration space, reached through Pci, identifies the device by its class code; its registers
// are then reached through Mem or Io, by BAR index and an offset inside that BAR. The firmware
// fills in the table, so the position of each member is part of the contract.
inline constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

// Three groups of four sizes. The plain widths advance both device address and buffer, Fifo
// repeats the same device address, and Fill repeats the same buffer element. The low two bits give
// the size: EfiPciIoWidthFifoUint32 is 6, 6 & 3 is 2, and 1 << 2 is 4 bytes.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

// Configuration space: the class code is three bytes, programming interface first.
inline constexpr UINT32 PCI_VENDOR_ID_OFFSET = 0x00;
inline constexpr UINT32 PCI_COMMAND_OFFSET = 0x04;
// The odd offset calls for three byte-wide reads. For a USB controller the second byte is
// PCI_CLASS_SERIAL_USB and the third PCI_CLASS_SERIAL.
inline constexpr UINT32 PCI_CLASSCODE_OFFSET = 0x09;
inline constexpr UINT8 PCI_CLASS_SERIAL = 0x0C;
inline constexpr UINT8 PCI_CLASS_SERIAL_USB = 0x03;

struct EFI_PCI_IO_PROTOCOL;

// Reads until the value ANDed with Mask equals Value or Delay runs out, which gives EFI_TIMEOUT.
// Delay counts 100 ns units, so 10 ms is 100000.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(IN EFI_PCI_IO_PROTOCOL *This,
                                                            IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT8 BarIndex,
                                                            IN UINT64 Offset, IN UINT64 Mask, IN UINT64 Value,
                                                            IN UINT64 Delay, OUT UINT64 *Result);
// Count is in units of Width, not bytes: 4 with EfiPciIoWidthUint32 moves 16 bytes, and Buffer
// must hold them.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       IN UINT8 BarIndex, IN UINT64 Offset, IN UINTN Count,
                                                       IN OUT VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       IN UINT32 Offset, IN UINTN Count, IN OUT VOID *Buffer);

// Read and Write have the same type, so their order is all that separates them.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(IN EFI_PCI_IO_PROTOCOL *This, OUT UINTN *SegmentNumber,
                                                             OUT UINTN *BusNumber, OUT UINTN *DeviceNumber,
                                                             OUT UINTN *FunctionNumber);

// Members this system does not call are kept as slots so the table keeps its layout.
struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  // An untyped slot needs its real function type before it can be called; giving it one keeps the
  // layout, as both are 8-byte pointers.
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48);
// Pci ends at 48 + 16 = 64, and six 8-byte slots bring GetLocation to 112.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);
EFI_PROTOCOL_GUID_OF(EFI_PCI_IO_PROTOCOL, EFI_PCI_IO_PROTOCOL_GUID);
