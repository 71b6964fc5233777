// Trigger kinds and source modes of a recovery: the core decides them, the acquisition steps
// choose their sources and their retry behaviour by them.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINT32 TriggerUser = 1;
inline constexpr UINT32 TriggerBootFailure = 2;
inline constexpr UINT32 TriggerApplication = 3;
inline constexpr UINT32 TriggerBulwark = 4;

inline constexpr UINT32 ModeNetwork = 0;
inline constexpr UINT32 ModeLocal = 1;
inline constexpr UINT32 ModeAll = 4;
