/*
 * Checks that the owners PoolPtr, FileHandle and EventHandle give back what they hold once on
 * scope exit, reset or move, and not at all after release(). The proof comes from outside the
 * owner: the simulator's list of live allocations, a close counter in a fake file protocol, and a
 * second CloseEvent that has to fail. Raw pointers are noted while the owner still holds them, so
 * the resource can be identified afterwards. TwoStepWork then combines two owners in a routine
 * with several early exits.
 */
#include <gtest/gtest.h>

#include "support/SimulatorTest.h"
#include "platform/lib/Owners.h"

namespace {

using PoolOwner = SimulatorTest;

TEST_F(PoolOwner, FreesWhenItGoesOutOfScope) {
  {
    PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(12)));
    ASSERT_TRUE(Buffer);
    EXPECT_EQ(Sim.Memory.Outstanding().size(), 1u);
  }
  EXPECT_TRUE(Sim.Memory.Outstanding().empty());
}

TEST_F(PoolOwner, ReleaseHandsTheBufferOnWithoutFreeing) {
  UINT8 *Kept = nullptr;
  {
    PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(12)));
    // release() returns the pointer and empties the owner, so the end of the block frees nothing
    // and the test must free Kept itself.
    Kept = Buffer.release();
    EXPECT_FALSE(Buffer);
  }
  ASSERT_EQ(Sim.Memory.Outstanding().size(), 1u);
  EXPECT_EQ(Sim.Memory.Outstanding()[0].Address, Kept);
  FreePool(Kept);
}

TEST_F(PoolOwner, ResetAndOutFreeWhatWasHeld) {
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(4)));
  // Allocated while the first buffer is still live, so the two addresses differ and the check
  // below can tell which one was freed.
  VOID *Second = AllocatePool(4);
  Buffer.reset(static_cast<UINT8 *>(Second));
  ASSERT_EQ(Sim.Memory.Outstanding().size(), 1u);
  EXPECT_EQ(Sim.Memory.Outstanding()[0].Address, Second);

  // out() frees the held buffer and exposes the emptied slot. Whatever is stored through Slot then
  // belongs to Buffer.
  UINT8 **Slot = Buffer.out();
  EXPECT_EQ(*Slot, nullptr) << "out() must hand the callee a null pointer";
  EXPECT_TRUE(Sim.Memory.Outstanding().empty());
  *Slot = static_cast<UINT8 *>(AllocatePool(4)); // what a callee filling an out-parameter does

  VOID **VoidSlot = Buffer.outVoid();
  EXPECT_EQ(*VoidSlot, nullptr);
  // The buffer stored through Slot was live until outVoid() freed it, which shows that the owner
  // had taken it over.
  EXPECT_TRUE(Sim.Memory.Outstanding().empty());
}

TEST_F(PoolOwner, MoveTransfersOwnershipSoTheBufferIsFreedOnce) {
  PoolPtr<UINT8> First(static_cast<UINT8 *>(AllocatePool(4)));
  UINT8 *Raw = First.get();
  PoolPtr<UINT8> Second(Move(First));
  EXPECT_FALSE(First);
  EXPECT_EQ(Second.get(), Raw);

  PoolPtr<UINT8> Third(static_cast<UINT8 *>(AllocatePool(4)));
  Third = Move(Second); // frees what Third held, takes Second's
  EXPECT_EQ(Third.get(), Raw);
  ASSERT_EQ(Sim.Memory.Outstanding().size(), 1u);
  EXPECT_EQ(Sim.Memory.Outstanding()[0].Address, Raw);
  // An assignment that freed its old buffer before looking at the source would lose Raw here.
  Third = Move(Third);
  EXPECT_EQ(Third.get(), Raw) << "self-move must keep the buffer";
}

TEST_F(PoolOwner, AllocateZeroedGivesZeroedElements) {
  PoolPtr<UINT32> Words = AllocateZeroed<UINT32>(6);
  ASSERT_TRUE(Words);
  // The argument counts elements, not bytes: 6 elements of 4 bytes make 24.
  EXPECT_EQ(Sim.Memory.Outstanding()[0].Size, 6 * sizeof(UINT32));
  for (UINTN Index = 0; Index < 6; Index++) {
    EXPECT_EQ(Words[Index], 0u);
  }
}

// A routine in the shape driver code takes: two buffers, a failure possible at each step. Run it
// failing at every step; whatever the exit, nothing it took may stay behind.
EFI_STATUS TwoStepWork(UINTN FailAtStep, UINT8 **Result) {
  // FailAtStep 1 leaves with Scratch held, 2 leaves with both buffers held, and 0 runs to the end.
  PoolPtr<UINT8> Scratch(static_cast<UINT8 *>(AllocateZeroPool(16)));
  if (!Scratch) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (FailAtStep == 1) {
    return EFI_DEVICE_ERROR;
  }
  PoolPtr<UINT8> Output(static_cast<UINT8 *>(AllocateCopyPool(16, Scratch.get())));
  if (!Output) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (FailAtStep == 2) {
    return EFI_DEVICE_ERROR;
  }
  *Result = Output.release();
  // Result is written on this path alone, so after a failure the caller's pointer is unchanged.
  // Output has let go of its buffer, while Scratch still frees its own.
  return EFI_SUCCESS;
}

TEST_F(PoolOwner, EveryEarlyReturnFreesEverything) {
  for (UINTN Step = 1; Step <= 2; Step++) {
    UINT8 *Result = nullptr;
    EXPECT_EQ(TwoStepWork(Step, &Result), EFI_DEVICE_ERROR);
    EXPECT_EQ(Result, nullptr);
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << "step " << Step << ": " << Sim.Memory.DescribeOutstanding();
  }
  // The first allocation is Scratch, the second Output; failing the second checks that Scratch is
  // freed on that exit.
  for (unsigned long Nth = 1; Nth <= 2; Nth++) {
    Sim.Memory.FailAllocation(Nth);
    UINT8 *Result = nullptr;
    EXPECT_EQ(TwoStepWork(0, &Result), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << "allocation " << Nth << ": " << Sim.Memory.DescribeOutstanding();
    Sim.Memory.FailAllocation(0);
  }
  UINT8 *Result = nullptr;
  ASSERT_EQ(TwoStepWork(0, &Result), EFI_SUCCESS);
  EXPECT_EQ(Sim.Memory.Outstanding().size(), 1u);
  FreePool(Result);
}

// A file protocol that only counts how often it is closed.
struct CountingFile {
  // Must stay the first member: Close casts the protocol pointer straight back to CountingFile.
  EFI_FILE_PROTOCOL Protocol{};
  int Closes = 0;
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    reinterpret_cast<CountingFile *>(This)->Closes++;
    return EFI_SUCCESS;
  }
  // Every other function pointer in the protocol is null, so an owner may call nothing but Close
  // on this file.
  CountingFile() { Protocol.Close = Close; }
};

TEST(FileOwner, ClosesOnceOnEveryPath) {
  CountingFile A;
  CountingFile B;
  {
    FileHandle File(&A.Protocol);
    // reset() closes A at once. B passes to Moved, so although two handles end with the block,
    // only one of them closes it.
    File.reset(&B.Protocol);
    EXPECT_EQ(A.Closes, 1);
    FileHandle Moved(Move(File));
    EXPECT_FALSE(File);
  }
  EXPECT_EQ(A.Closes, 1);
  EXPECT_EQ(B.Closes, 1);

  CountingFile C;
  EFI_FILE_PROTOCOL *Kept = nullptr;
  {
    FileHandle File(&C.Protocol);
    Kept = File.release();
  }
  EXPECT_EQ(Kept, &C.Protocol);
  EXPECT_EQ(C.Closes, 0);
}

using EventOwner = SimulatorTest;

TEST_F(EventOwner, ClosesTheEventWhenItGoesOutOfScope) {
  EFI_EVENT Raw = nullptr;
  {
    EventHandle Event;
    ASSERT_EQ(gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, Event.out()), EFI_SUCCESS);
    Raw = Event.get();
    ASSERT_NE(Raw, nullptr);
    // Signalling proves that the event is alive inside the block, so the failing close below can
    // be put down to the owner.
    EXPECT_EQ(gBS->SignalEvent(Raw), EFI_SUCCESS);
  }
  EXPECT_NE(gBS->CloseEvent(Raw), EFI_SUCCESS) << "the owner must already have closed the event";
}

} // namespace
