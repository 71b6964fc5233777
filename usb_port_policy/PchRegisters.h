// Addresses of the hub's registers the GPIO code reaches: the hub's PCI functions in the PCI
// Express configuration window and its private configuration register window. Internal to the
// GPIO code and its tests.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINTN PCIE_WINDOW_BASE = 0xF0000000;
inline constexpr UINTN PCH_LPC_FUNCTION = 0xF00F8000;      // bus 0, device 31, function 0
inline constexpr UINTN PCH_SIDEBAND_FUNCTION = 0xF00F9000; // function 1, the primary-to-sideband bridge
inline constexpr UINTN PCI_VENDOR_ID_OFFSET = 0x00;
inline constexpr UINTN PCI_DEVICE_ID_OFFSET = 0x02;

inline constexpr UINTN PCR_WINDOW_BASE = 0xFD000000;
constexpr UINTN PcrAddress(UINT8 PortId, UINT16 Offset) { return PCR_WINDOW_BASE | (UINTN(PortId) << 16) | Offset; }

// The bridge's sideband interface.
inline constexpr UINTN SBI_ADDRESS = 0xD0;          // 32-bit: port id << 24 | offset bits 0-15
inline constexpr UINTN SBI_DATA = 0xD4;             // 32-bit
inline constexpr UINTN SBI_STATUS = 0xD8;           // 16-bit: bit 0 busy, bits 1-2 response, bit 7 posted, opcode << 8
inline constexpr UINTN SBI_ROUTING_ID = 0xDA;       // 16-bit
inline constexpr UINTN SBI_EXTENDED_ADDRESS = 0xDC; // 32-bit: offset bits 16-31
inline constexpr UINT16 SBI_STATUS_BUSY = 0x0001;
inline constexpr UINT16 SBI_ROUTING_ALL_BYTES = 0xF000; // all four byte enables, BAR 0, function 0
inline constexpr UINT32 SBI_POLL_LIMIT = 0x0FFFFFFF;
inline constexpr UINT32 SBI_RESPONSE_PENDING = 4;
inline constexpr UINT8 SBI_OPCODE_GPIO_LOCK = 0x13;

// Pad configuration: 16 bytes a pad from the group's base; DW0 is the first word.
inline constexpr UINT32 PAD_DW0_TX_STATE = 0x00000001;
inline constexpr UINT32 PAD_DW0_TX_DISABLE = 0x00000100;
inline constexpr UINT32 PAD_DW0_RX_DISABLE = 0x00000200;
inline constexpr UINT32 PAD_DW0_MODE = 0x00001C00;
inline constexpr UINTN PAD_CONFIG_STRIDE = 16;
