/*
 * Counts calls to a set of UEFI services and the time stamp cycles they take, by swapping their
 * pointers in the boot services, runtime services and HII database tables for wrappers. Each
 * wrapper hands its call to Timed, which forwards it to the saved original and adds to that
 * service's row in gTimes. Starting clears the rows and the caller range, so a range has to be set
 * after the start; the rows stay readable after the stop.
 */
#include "ServiceTimes.h"

#include "platform/lib/Globals.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/uefi/Hii.h"

namespace {

// The order is that of the rows in gTimes, which are indexed by it; ServiceCount stays last
// because it sizes the table.
enum ServiceIndex : UINTN {
  GetVariableIndex,
  SetVariableIndex,
  LocateProtocolIndex,
  HandleProtocolIndex,
  OpenProtocolIndex,
  InstallProtocolIndex,
  CreateEventIndex,
  CreateEventExIndex,
  RegisterProtocolNotifyIndex,
  AllocatePoolIndex,
  FreePoolIndex,
  NewPackageListIndex,
  ServiceCount
};

constinit ServiceTime gTimes[ServiceCount] = {
    {u"GetVariable", 0, 0},    {u"SetVariable", 0, 0},   {u"LocateProtocol", 0, 0},
    {u"HandleProtocol", 0, 0}, {u"OpenProtocol", 0, 0},  {u"InstallProtocolInterface", 0, 0},
    {u"CreateEvent", 0, 0},    {u"CreateEventEx", 0, 0}, {u"RegisterProtocolNotify", 0, 0},
    {u"AllocatePool", 0, 0},   {u"FreePool", 0, 0},      {u"HiiNewPackageList", 0, 0},
};
constinit UINTN gDepth = 0;
constinit BOOLEAN gRunning = FALSE;
constinit BOOLEAN gCallerSet = FALSE;
constinit UINTN gCallerStart = 0;
constinit UINTN gCallerSize = 0;

// Without a range every caller counts. The lower bound is tested first so that the subtraction
// cannot wrap, and no end address is computed that could overflow. With start 0x1000 and size
// 0x200, 0x11FF counts and 0x1200 does not; a set range of size 0 counts nobody.
BOOLEAN CallerCounts(const VOID *ReturnAddress) {
  const UINTN Address = reinterpret_cast<UINTN>(ReturnAddress);
  return !gCallerSet || (Address >= gCallerStart && Address - gCallerStart < gCallerSize) ? TRUE : FALSE;
}

// StartServiceTimes fills this by position, so its list has to follow the field order.
struct Originals {
  EFI_GET_VARIABLE GetVariable;
  EFI_SET_VARIABLE SetVariable;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_CREATE_EVENT CreateEvent;
  EFI_CREATE_EVENT_EX CreateEventEx;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
};
// Keeps its pointers after the stop, so a wrapper address copied from a table earlier still
// forwards.
constinit Originals gOriginal = {};
constinit EFI_HII_DATABASE_PROTOCOL *gDatabase = nullptr;

// Times Call when it is the outermost wrapped call and made by the code being measured.
template <typename Call> auto Timed(ServiceIndex Index, const VOID *ReturnAddress, Call &&Forward) {
  // A call from outside the range raises the depth too, so nothing nested in it is recorded.
  const BOOLEAN Outermost = gDepth == 0 && CallerCounts(ReturnAddress);
  ++gDepth;
  const UINT64 Start = Outermost ? ReadTimeStamp() : 0;
  auto Result = Forward();
  if (Outermost) {
    // If LocateProtocol runs from 1000 to 1500 and AllocatePool is called through the table
    // meanwhile, the LocateProtocol row gains 500 cycles and one call, and the AllocatePool row
    // gains nothing. Failed calls count as well.
    gTimes[Index].Cycles += ReadTimeStamp() - Start;
    gTimes[Index].Calls++;
  }
  --gDepth;
  return Result;
}

// The return address is taken in the wrapper itself, where it points into the code that called the
// service; inside Timed it could point back into the wrapper.
EFI_STATUS EFIAPI TimedGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                   VOID *Data) {
  return Timed(GetVariableIndex, __builtin_return_address(0),
               [&] { return gOriginal.GetVariable(Name, Guid, Attributes, Size, Data); });
}
EFI_STATUS EFIAPI TimedSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                   const VOID *Data) {
  return Timed(SetVariableIndex, __builtin_return_address(0),
               [&] { return gOriginal.SetVariable(Name, Guid, Attributes, Size, Data); });
}
EFI_STATUS EFIAPI TimedLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Timed(LocateProtocolIndex, __builtin_return_address(0),
               [&] { return gOriginal.LocateProtocol(Protocol, Registration, Interface); });
}
EFI_STATUS EFIAPI TimedHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return Timed(HandleProtocolIndex, __builtin_return_address(0),
               [&] { return gOriginal.HandleProtocol(Handle, Protocol, Interface); });
}
EFI_STATUS EFIAPI TimedOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                                    EFI_HANDLE Controller, UINT32 Attributes) {
  return Timed(OpenProtocolIndex, __builtin_return_address(0),
               [&] { return gOriginal.OpenProtocol(Handle, Protocol, Interface, Agent, Controller, Attributes); });
}
// Installing an interface can run protocol notifications before it returns; the wrapped calls they
// make are nested, so their time is part of this one.
EFI_STATUS EFIAPI TimedInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                                VOID *Interface) {
  return Timed(InstallProtocolIndex, __builtin_return_address(0),
               [&] { return gOriginal.InstallProtocolInterface(Handle, Protocol, Type, Interface); });
}
EFI_STATUS EFIAPI TimedCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event) {
  return Timed(CreateEventIndex, __builtin_return_address(0),
               [&] { return gOriginal.CreateEvent(Type, Tpl, Notify, Context, Event); });
}
EFI_STATUS EFIAPI TimedCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                     const EFI_GUID *Group, EFI_EVENT *Event) {
  return Timed(CreateEventExIndex, __builtin_return_address(0),
               [&] { return gOriginal.CreateEventEx(Type, Tpl, Notify, Context, Group, Event); });
}
EFI_STATUS EFIAPI TimedRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return Timed(RegisterProtocolNotifyIndex, __builtin_return_address(0),
               [&] { return gOriginal.RegisterProtocolNotify(Protocol, Event, Registration); });
}
EFI_STATUS EFIAPI TimedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Timed(AllocatePoolIndex, __builtin_return_address(0),
               [&] { return gOriginal.AllocatePool(Type, Size, Buffer); });
}
EFI_STATUS EFIAPI TimedFreePool(VOID *Buffer) {
  return Timed(FreePoolIndex, __builtin_return_address(0), [&] { return gOriginal.FreePool(Buffer); });
}
// A member of the HII database protocol, not of a system service table, so it is swapped in only
// when the database was found.
EFI_STATUS EFIAPI TimedNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                      EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  return Timed(NewPackageListIndex, __builtin_return_address(0),
               [&] { return gOriginal.NewPackageList(This, List, DriverHandle, Handle); });
}

} // namespace

UINT64 ReadTimeStamp() {
  UINT32 Low = 0;
  UINT32 High = 0;
  __asm__ volatile("rdtsc" : "=a"(Low), "=d"(High));
  // High 1 and Low 2 give 0x100000002. High is widened first, since shifting a 32-bit value by 32
  // is undefined.
  return (static_cast<UINT64>(High) << 32) | Low;
}

BOOLEAN StartServiceTimes() {
  // A second start would save the wrappers as the originals, and each would then call itself
  // without end.
  if (gRunning) {
    return FALSE;
  }
  for (ServiceTime &Time : gTimes) {
    Time.Calls = 0;
    Time.Cycles = 0;
  }
  gDepth = 0;
  gCallerSet = FALSE;
  gCallerStart = 0;
  gCallerSize = 0;
  // Looked up before the swap, so the lookup itself is not recorded. Without a database the other
  // services are still timed.
  gDatabase = LocateService<EFI_HII_DATABASE_PROTOCOL>();
  gOriginal = {gRT->GetVariable,    gRT->SetVariable,   gBS->LocateProtocol,
               gBS->HandleProtocol, gBS->OpenProtocol,  gBS->InstallProtocolInterface,
               gBS->CreateEvent,    gBS->CreateEventEx, gBS->RegisterProtocolNotify,
               gBS->AllocatePool,   gBS->FreePool,      gDatabase != nullptr ? gDatabase->NewPackageList : nullptr};
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL); // no notification runs with half the table swapped
  gRT->GetVariable = TimedGetVariable;
  gRT->SetVariable = TimedSetVariable;
  gBS->LocateProtocol = TimedLocateProtocol;
  gBS->HandleProtocol = TimedHandleProtocol;
  gBS->OpenProtocol = TimedOpenProtocol;
  gBS->InstallProtocolInterface = TimedInstallProtocolInterface;
  gBS->CreateEvent = TimedCreateEvent;
  gBS->CreateEventEx = TimedCreateEventEx;
  gBS->RegisterProtocolNotify = TimedRegisterProtocolNotify;
  gBS->AllocatePool = TimedAllocatePool;
  gBS->FreePool = TimedFreePool;
  if (gDatabase != nullptr) {
    gDatabase->NewPackageList = TimedNewPackageList;
  }
  gBS->RestoreTPL(Tpl);
  gRunning = TRUE;
  return TRUE;
}

VOID StopServiceTimes() {
  if (!gRunning) {
    return;
  }
  // No notification runs while only some of the pointers are back.
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gRT->GetVariable = gOriginal.GetVariable;
  gRT->SetVariable = gOriginal.SetVariable;
  gBS->LocateProtocol = gOriginal.LocateProtocol;
  gBS->HandleProtocol = gOriginal.HandleProtocol;
  gBS->OpenProtocol = gOriginal.OpenProtocol;
  gBS->InstallProtocolInterface = gOriginal.InstallProtocolInterface;
  gBS->CreateEvent = gOriginal.CreateEvent;
  gBS->CreateEventEx = gOriginal.CreateEventEx;
  gBS->RegisterProtocolNotify = gOriginal.RegisterProtocolNotify;
  gBS->AllocatePool = gOriginal.AllocatePool;
  gBS->FreePool = gOriginal.FreePool;
  if (gDatabase != nullptr) {
    gDatabase->NewPackageList = gOriginal.NewPackageList;
  }
  gBS->RestoreTPL(Tpl);
  gRunning = FALSE;
}

// Calls recorded before the range was set stay in the rows; the range holds until the next start.
VOID SetServiceCaller(const VOID *Start, UINTN Size) {
  gCallerSet = TRUE;
  gCallerStart = reinterpret_cast<UINTN>(Start);
  gCallerSize = Size;
}

// Gives the live table, not a copy: it changes while timing runs, and the next start zeroes it.
const ServiceTime *ServiceTimes(UINTN *Count) {
  *Count = ServiceCount;
  return gTimes;
}
