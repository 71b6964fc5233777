// The embedded controller's switch register, reached through its banked window: a bank-select
// port and a data port. The bank other users had selected is put back after every access.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINT16 EC_BANK_SELECT_PORT = 0x9FF;
inline constexpr UINT16 EC_DATA_PORT = 0x915;
inline constexpr UINT8 EC_SWITCH_BANK = 12;

// Bit 0 switches the auxiliary output on; bit 1 must be clear then. Bits 2-7 belong to others.
inline constexpr UINT8 EC_SWITCH_ON_BIT = 0x01;
inline constexpr UINT8 EC_SWITCH_BITS = 0x03;

UINT8 EcReadSwitchRegister();
VOID EcWriteSwitchRegister(UINT8 Value);
