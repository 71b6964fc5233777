#include "RecoveryState.h"

IMAGE_STATE(RecoveryCore) constinit UINT8 RecoveryRequestData[RECOVERY_REQUEST_DATA_SIZE] = {};
IMAGE_STATE(RecoveryCore) constinit UINT8 ArmedMarkerMissing = 0;
IMAGE_STATE_REGISTER(RecoveryCore);
