// Internal to the network set-up: the interfaces it keeps for the boot and the variable that
// brackets every change of IPv4 settings.
#pragma once

#include "platform/services/RecoveryNetworkServices.h"
#include "RecoveryNetwork.h"

// Taken from the first interface that is configured and kept until the platform resets.
struct RecoveryNicLink {
  NIC_ADDRESS_PROTOCOL *Nic;
  EFI_IP4_CONFIG2_PROTOCOL *Ip4Config;
  RECOVERY_DOWNLOAD_PROTOCOL *Download;
};
extern RecoveryNicLink gRecoveryNicLink;

// SuppressNetworkConfigBackup exists for the lifetime of this object, so the platform's backup of
// network settings does not record what the recovery applies only for its download.
class NetworkBackupSuppression {
public:
  NetworkBackupSuppression();
  ~NetworkBackupSuppression();
  NetworkBackupSuppression(const NetworkBackupSuppression &) = delete;
  NetworkBackupSuppression &operator=(const NetworkBackupSuppression &) = delete;
};
