// HII configuration routing and the Form Browser 2 protocol: how a driver reads what the setup
// browser currently holds for a storage and turns the configuration string into bytes.
#pragma once

#include "FormBrowser.h"

#include "DevicePath.h"
#include "Hii.h"

inline constexpr EFI_GUID EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID = {
    0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HII_EXTRACT_CONFIG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   IN const CHAR16 *Request, OUT CHAR16 **Progress,
                                                   OUT CHAR16 **Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_EXPORT_CONFIG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, OUT CHAR16 **Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTE_CONFIG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 IN const CHAR16 *Configuration, OUT CHAR16 **Progress);
// Config is a new pool string the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    IN const CHAR16 *ConfigRequest, IN const UINT8 *Block,
                                                    IN UINTN BlockSize, OUT CHAR16 **Config, OUT CHAR16 **Progress);
// Writes the bytes named by the OFFSET/WIDTH/VALUE triples of ConfigResp into Block. *BlockSize is
// the block's size on entry and the size the response needs on return.
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    IN const CHAR16 *ConfigResp, IN OUT UINT8 *Block,
                                                    IN OUT UINTN *BlockSize, OUT CHAR16 **Progress);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                IN const CHAR16 *ConfigResp, IN const EFI_GUID *Guid,
                                                IN const CHAR16 *Name, IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                IN const UINT16 *AltCfgId, OUT CHAR16 **AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 6 * 8);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == 32);
EFI_PROTOCOL_GUID_OF(EFI_HII_CONFIG_ROUTING_PROTOCOL, EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID);
