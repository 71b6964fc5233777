/*
 * Turns a failed step into one line of text and sends it to a sink in host builds or to the serial
 * port in firmware builds. DebugTraceFailure looks up the status name, formats the line in a local
 * buffer and passes it to whichever WriteTraceLine was compiled in. Without tracing those
 * functions drop out, while the name lookup remains.
 */
#include "DebugTrace.h"

#include "Io.h"
#include "Print.h"

namespace {

struct StatusName {
  EFI_STATUS Status;
  const CHAR8 *Name;
};

constexpr StatusName STATUS_NAMES[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
    {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_ICMP_ERROR, "EFI_ICMP_ERROR"},
    {EFI_TFTP_ERROR, "EFI_TFTP_ERROR"},
    {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
    {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
    {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA"},
    {EFI_END_OF_FILE, "EFI_END_OF_FILE"},
    {EFI_INVALID_LANGUAGE, "EFI_INVALID_LANGUAGE"},
    {EFI_COMPROMISED_DATA, "EFI_COMPROMISED_DATA"},
    {EFI_IP_ADDRESS_CONFLICT, "EFI_IP_ADDRESS_CONFLICT"},
    {EFI_HTTP_ERROR, "EFI_HTTP_ERROR"},
};

#if KX_TRACE_ENABLED
#if defined(EFI_HOST_BUILD)
// Initialised at compile time, so a trace made during another file's static construction finds
// null; lines are dropped while it is null.
constinit DebugTraceSink gSink = nullptr;

VOID WriteTraceLine(const CHAR8 *Line) {
  if (gSink != nullptr) {
    gSink(Line);
  }
}
#else
// COM1, which the firmware has already set up for its own console: the line lands in the same
// serial log as the firmware's messages, in order.
constexpr UINT16 SERIAL_DATA = 0x3F8;
constexpr UINT16 SERIAL_LINE_STATUS = 0x3FD;
// Line-status bit that is set when the transmitter can take another byte.
constexpr UINT8 TRANSMIT_HOLDING_EMPTY = 0x20;
constexpr UINTN TRANSMIT_POLLS = 100000; // a missing UART must not hang the boot

// Waits for the transmitter up to the poll limit, then writes the byte whether or not it became
// ready. A port that never reports ready costs time and perhaps the byte, but the call returns.
VOID WriteSerialByte(CHAR8 Byte) {
  for (UINTN Poll = 0; Poll < TRANSMIT_POLLS; ++Poll) {
    if ((IoRead8(SERIAL_LINE_STATUS) & TRANSMIT_HOLDING_EMPTY) != 0) {
      break;
    }
  }
  IoWrite8(SERIAL_DATA, static_cast<UINT8>(Byte));
}

VOID WriteTraceLine(const CHAR8 *Line) {
  for (; *Line != '\0'; ++Line) {
    WriteSerialByte(*Line);
  }
  // The formatted text carries no line ending of its own, so it is added here.
  WriteSerialByte('\r');
  WriteSerialByte('\n');
}
#endif
#endif

} // namespace

const CHAR8 *EfiStatusName(EFI_STATUS Status) {
  // Compares the whole value, so a status without an entry, such as a warning code, gives null and
  // the caller needs a fallback.
  for (const StatusName &Entry : STATUS_NAMES) {
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  return nullptr;
}

#if KX_TRACE_ENABLED
VOID DebugTraceFailure(const CHAR8 *Step, EFI_STATUS Status, const CHAR8 *File, UINT32 Line) {
  // A local buffer lets a failure such as EFI_OUT_OF_RESOURCES be reported without asking the pool
  // for room for the text.
  CHAR8 Text[160];
  const CHAR8 *Name = EfiStatusName(Status);
  // A status without a name is printed as its hexadecimal value, so the line still identifies it.
  if (Name != nullptr) {
    (VOID) AsciiSPrint(Text, sizeof(Text), "TRACE %a: %a (%a:%u)", Step, Name, File, Line);
  } else {
    (VOID) AsciiSPrint(Text, sizeof(Text), "TRACE %a: 0x%lX (%a:%u)", Step, Status, File, Line);
  }
  WriteTraceLine(Text);
}
#endif

#if defined(EFI_HOST_BUILD)
VOID SetDebugTraceSink(DebugTraceSink Sink) { gSink = Sink; }
#endif
