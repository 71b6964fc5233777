// The HTTP service binding and protocol of a network interface: a child per transfer, configured
// for IPv4 or IPv6, that sends one request and receives its response in pieces (headers first,
// then the body into buffers the caller supplies). Completion is signalled through the token's
// event; Poll drives the interface while the caller waits.
#pragma once

#include "ManagedNetwork.h"

inline constexpr EFI_GUID EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID = {
    0xbdc8e6af, 0xd9bc, 0x4379, {0xa7, 0x2a, 0xe0, 0xc4, 0xe7, 0x5d, 0xae, 0x1c}};
inline constexpr EFI_GUID EFI_HTTP_PROTOCOL_GUID = {
    0x7a59b29b, 0x910b, 0x4171, {0x82, 0x42, 0xa8, 0x5a, 0x0d, 0xf2, 0x5b, 0x5b}};

struct EFI_HTTP_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {};
static_assert(sizeof(EFI_HTTP_SERVICE_BINDING_PROTOCOL) == 16);
EFI_PROTOCOL_GUID_OF(EFI_HTTP_SERVICE_BINDING_PROTOCOL, EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID);

enum EFI_HTTP_VERSION : UINT32 { HttpVersion10, HttpVersion11, HttpVersionUnsupported };
static_assert(sizeof(EFI_HTTP_VERSION) == 4);

struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};
static_assert(sizeof(EFI_IPv6_ADDRESS) == 16);

struct EFI_HTTPv4_ACCESS_POINT {
  BOOLEAN UseDefaultAddress; // TRUE: the interface's own (e.g. DHCP-assigned) address and subnet
  EFI_IPv4_ADDRESS LocalAddress;
  EFI_IPv4_ADDRESS LocalSubnet;
  UINT16 LocalPort;
};
static_assert(offsetof(EFI_HTTPv4_ACCESS_POINT, LocalAddress) == 1);
static_assert(offsetof(EFI_HTTPv4_ACCESS_POINT, LocalSubnet) == 5);
static_assert(offsetof(EFI_HTTPv4_ACCESS_POINT, LocalPort) == 10);
static_assert(sizeof(EFI_HTTPv4_ACCESS_POINT) == 12);

struct EFI_HTTPv6_ACCESS_POINT {
  EFI_IPv6_ADDRESS LocalAddress;
  UINT16 LocalPort;
};
static_assert(sizeof(EFI_HTTPv6_ACCESS_POINT) == 18);

struct EFI_HTTP_CONFIG_DATA {
  EFI_HTTP_VERSION HttpVersion;
  UINT32 TimeOutMillisec;
  BOOLEAN LocalAddressIsIPv6;
  union {
    EFI_HTTPv4_ACCESS_POINT *IPv4Node;
    EFI_HTTPv6_ACCESS_POINT *IPv6Node;
  } AccessPoint;
};
static_assert(offsetof(EFI_HTTP_CONFIG_DATA, TimeOutMillisec) == 4);
static_assert(offsetof(EFI_HTTP_CONFIG_DATA, LocalAddressIsIPv6) == 8);
static_assert(offsetof(EFI_HTTP_CONFIG_DATA, AccessPoint) == 16);
static_assert(sizeof(EFI_HTTP_CONFIG_DATA) == 24);

enum EFI_HTTP_METHOD : UINT32 {
  HttpMethodGet,
  HttpMethodPost,
  HttpMethodPatch,
  HttpMethodOptions,
  HttpMethodConnect,
  HttpMethodHead,
  HttpMethodPut,
  HttpMethodDelete,
  HttpMethodTrace,
  HttpMethodMax
};
static_assert(sizeof(EFI_HTTP_METHOD) == 4);

struct EFI_HTTP_REQUEST_DATA {
  EFI_HTTP_METHOD Method;
  CHAR16 *Url; // the absolute URL: scheme, host (and port) and path
};
static_assert(offsetof(EFI_HTTP_REQUEST_DATA, Url) == 8);
static_assert(sizeof(EFI_HTTP_REQUEST_DATA) == 16);

// The response status as an enumeration of the codes the standard names, not the number itself.
enum EFI_HTTP_STATUS_CODE : UINT32 {
  HTTP_STATUS_UNSUPPORTED_STATUS = 0,
  HTTP_STATUS_100_CONTINUE,
  HTTP_STATUS_101_SWITCHING_PROTOCOLS,
  HTTP_STATUS_200_OK,
  HTTP_STATUS_201_CREATED,
  HTTP_STATUS_202_ACCEPTED,
  HTTP_STATUS_203_NON_AUTHORITATIVE_INFORMATION,
  HTTP_STATUS_204_NO_CONTENT,
  HTTP_STATUS_205_RESET_CONTENT,
  HTTP_STATUS_206_PARTIAL_CONTENT,
  HTTP_STATUS_300_MULTIPLE_CHOICES,
  HTTP_STATUS_301_MOVED_PERMANENTLY,
  HTTP_STATUS_302_FOUND,
  HTTP_STATUS_303_SEE_OTHER,
  HTTP_STATUS_304_NOT_MODIFIED,
  HTTP_STATUS_305_USE_PROXY,
  HTTP_STATUS_307_TEMPORARY_REDIRECT,
  HTTP_STATUS_400_BAD_REQUEST,
  HTTP_STATUS_401_UNAUTHORIZED,
  HTTP_STATUS_402_PAYMENT_REQUIRED,
  HTTP_STATUS_403_FORBIDDEN,
  HTTP_STATUS_404_NOT_FOUND,
  HTTP_STATUS_405_METHOD_NOT_ALLOWED,
  HTTP_STATUS_406_NOT_ACCEPTABLE,
  HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED,
  HTTP_STATUS_408_REQUEST_TIME_OUT,
  HTTP_STATUS_409_CONFLICT,
  HTTP_STATUS_410_GONE,
  HTTP_STATUS_411_LENGTH_REQUIRED,
  HTTP_STATUS_412_PRECONDITION_FAILED,
  HTTP_STATUS_413_REQUEST_ENTITY_TOO_LARGE,
  HTTP_STATUS_414_REQUEST_URI_TOO_LARGE,
  HTTP_STATUS_415_UNSUPPORTED_MEDIA_TYPE,
  HTTP_STATUS_416_REQUESTED_RANGE_NOT_SATISFIED,
  HTTP_STATUS_417_EXPECTATION_FAILED,
  HTTP_STATUS_500_INTERNAL_SERVER_ERROR,
  HTTP_STATUS_501_NOT_IMPLEMENTED,
  HTTP_STATUS_502_BAD_GATEWAY,
  HTTP_STATUS_503_SERVICE_UNAVAILABLE,
  HTTP_STATUS_504_GATEWAY_TIME_OUT,
  HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED,
  HTTP_STATUS_308_PERMANENT_REDIRECT
};
static_assert(HTTP_STATUS_401_UNAUTHORIZED == 18 && HTTP_STATUS_404_NOT_FOUND == 21);
static_assert(HTTP_STATUS_308_PERMANENT_REDIRECT == 41);

struct EFI_HTTP_RESPONSE_DATA {
  EFI_HTTP_STATUS_CODE StatusCode;
};
static_assert(sizeof(EFI_HTTP_RESPONSE_DATA) == 4);

struct EFI_HTTP_HEADER {
  CHAR8 *FieldName;
  CHAR8 *FieldValue;
};
static_assert(sizeof(EFI_HTTP_HEADER) == 16);

struct EFI_HTTP_MESSAGE {
  union {
    EFI_HTTP_REQUEST_DATA *Request;
    EFI_HTTP_RESPONSE_DATA *Response; // null on a Response call that only wants more body
  } Data;
  UINTN HeaderCount;
  EFI_HTTP_HEADER *Headers; // on a response: allocated by the driver, freed by the caller
  UINTN BodyLength;         // on a response: the buffer's size in, the bytes received out
  VOID *Body;
};
static_assert(offsetof(EFI_HTTP_MESSAGE, HeaderCount) == 8);
static_assert(offsetof(EFI_HTTP_MESSAGE, Headers) == 16);
static_assert(offsetof(EFI_HTTP_MESSAGE, BodyLength) == 24);
static_assert(offsetof(EFI_HTTP_MESSAGE, Body) == 32);
static_assert(sizeof(EFI_HTTP_MESSAGE) == 40);

struct EFI_HTTP_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  EFI_HTTP_MESSAGE *Message;
};
static_assert(offsetof(EFI_HTTP_TOKEN, Status) == 8);
static_assert(offsetof(EFI_HTTP_TOKEN, Message) == 16);
static_assert(sizeof(EFI_HTTP_TOKEN) == 24);

struct EFI_HTTP_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_HTTP_GET_MODE_DATA)(IN EFI_HTTP_PROTOCOL *This,
                                                   OUT EFI_HTTP_CONFIG_DATA *HttpConfigData);
// A null HttpConfigData resets the child to its unconfigured state.
typedef EFI_STATUS(EFIAPI *EFI_HTTP_CONFIGURE)(IN EFI_HTTP_PROTOCOL *This,
                                               IN EFI_HTTP_CONFIG_DATA *HttpConfigData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_HTTP_REQUEST)(IN EFI_HTTP_PROTOCOL *This, IN EFI_HTTP_TOKEN *Token);
// A null Token cancels every pending token of the child.
typedef EFI_STATUS(EFIAPI *EFI_HTTP_CANCEL)(IN EFI_HTTP_PROTOCOL *This, IN EFI_HTTP_TOKEN *Token OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_HTTP_RESPONSE)(IN EFI_HTTP_PROTOCOL *This, IN EFI_HTTP_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_HTTP_POLL)(IN EFI_HTTP_PROTOCOL *This);

struct EFI_HTTP_PROTOCOL {
  EFI_HTTP_GET_MODE_DATA GetModeData;
  EFI_HTTP_CONFIGURE Configure;
  EFI_HTTP_REQUEST Request;
  EFI_HTTP_CANCEL Cancel;
  EFI_HTTP_RESPONSE Response;
  EFI_HTTP_POLL Poll;
};
static_assert(offsetof(EFI_HTTP_PROTOCOL, Request) == 16);
static_assert(offsetof(EFI_HTTP_PROTOCOL, Response) == 32);
static_assert(sizeof(EFI_HTTP_PROTOCOL) == 48);
EFI_PROTOCOL_GUID_OF(EFI_HTTP_PROTOCOL, EFI_HTTP_PROTOCOL_GUID);
