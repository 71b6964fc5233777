// The search: a breadth-first run of the program over the text (Pike's construction). Every
// position holds at most one thread per instruction, listed in the order a backtracking matcher
// would try them, so the first thread to reach Match is the match Perl reports, and a thread that
// reaches an instruction another one already holds at the same position can be dropped: from
// there on the two would do the same.
#include "RegexEngine.h"

#include "../lib/Memory.h"
#include "../lib/Owners.h"

namespace {

// The threads waiting at one position: the instruction each one is at and its capture slots.
struct ThreadList {
  UINT32 *Pc;
  UINTN *Slots;
  UINT32 Count;
};

// Work of the closure over the instructions that consume nothing, kept on an explicit stack so
// long chains of them cannot exhaust the firmware's stack: explore an instruction, or put a
// capture slot back as it was before a branch wrote it.
struct Job {
  UINT32 Pc; // RESTORE for a slot to put back
  UINT32 Slot;
  UINTN Value;
};

inline constexpr UINT32 RESTORE = 0xFFFFFFFF;

class Matcher {
public:
  Matcher(const RegexProgram &Program, const CHAR16 *Text) : Program_(Program), Text_(Text) {
    SlotCount_ = 2 * (static_cast<UINTN>(Program.GroupCount) + 1);
  }

  EFI_STATUS Run(BOOLEAN *Matched, RegexSpan *Captures) {
    PoolPtr<UINT8> Block = AllocateWork();
    if (!Block) {
      return EFI_OUT_OF_RESOURCES;
    }
    ThreadList *Current = &Lists_[0];
    ThreadList *Next = &Lists_[1];
    for (UINTN Position = 0;; Position++) {
      const CHAR16 Character = Text_[Position];
      if (!Matched_) { // a new attempt starts here, after every earlier one
        SetUnset(Scratch_);
        AddThread(Current, 0, Position);
      }
      if (Current->Count == 0 && (Matched_ || Character == 0)) {
        break;
      }
      Next->Count = 0;
      Step(*Current, Next, Character, Position);
      ThreadList *Done = Current;
      Current = Next;
      Next = Done;
      if (Character == 0) {
        break;
      }
    }
    *Matched = Matched_ ? TRUE : FALSE;
    if (Matched_) {
      Report(Captures);
    }
    return EFI_SUCCESS;
  }

private:
  static UINTN AlignUp(UINTN Size) { return (Size + 7) & ~static_cast<UINTN>(7); }

  // One block for everything; its size depends only on the program.
  PoolPtr<UINT8> AllocateWork() {
    const UINTN Instructions = Program_.CodeCount;
    const UINTN PcBytes = AlignUp(Instructions * sizeof(UINT32));
    const UINTN SlotBytes = Instructions * SlotCount_ * sizeof(UINTN);
    const UINTN MarkBytes = Instructions * sizeof(UINTN);
    const UINTN OneSetBytes = SlotCount_ * sizeof(UINTN);
    const UINTN StackBytes = (Instructions + 1) * sizeof(Job);
    PoolPtr<UINT8> Block(
        static_cast<UINT8 *>(AllocatePool(2 * (PcBytes + SlotBytes) + MarkBytes + 2 * OneSetBytes + StackBytes)));
    UINT8 *Next = Block.get();
    if (Next == nullptr) {
      return Block;
    }
    for (ThreadList &List : Lists_) {
      List = {reinterpret_cast<UINT32 *>(Next), reinterpret_cast<UINTN *>(Next + PcBytes), 0};
      Next += PcBytes + SlotBytes;
    }
    // A mark records the position (plus one) at which the instruction last joined a list, so
    // no clearing is needed between positions.
    Marks_ = reinterpret_cast<UINTN *>(Next);
    SetMem(Marks_, MarkBytes, 0);
    Next += MarkBytes;
    Scratch_ = reinterpret_cast<UINTN *>(Next);
    Best_ = Scratch_ + SlotCount_;
    Stack_ = reinterpret_cast<Job *>(Next + 2 * OneSetBytes);
    return Block;
  }

  VOID SetUnset(UINTN *Slots) const {
    for (UINTN Index = 0; Index < SlotCount_; Index++) {
      Slots[Index] = REGEX_UNSET;
    }
  }

  bool AtTextEnd(UINTN Position) const {
    return Text_[Position] == 0 || (Text_[Position] == u'\n' && Text_[Position + 1] == 0);
  }

  // Follows the instructions that consume nothing from Pc, with the slots in Scratch_, and adds
  // every thread that reaches a consuming instruction or Match to List, in priority order.
  VOID AddThread(ThreadList *List, UINT32 Pc, UINTN Position) {
    UINTN Depth = 0;
    Stack_[Depth++] = {Pc, 0, 0};
    while (Depth != 0) {
      const Job Top = Stack_[--Depth];
      if (Top.Pc == RESTORE) {
        Scratch_[Top.Slot] = Top.Value;
        continue;
      }
      for (UINT32 At = Top.Pc; Marks_[At] != Position + 1;) {
        Marks_[At] = Position + 1;
        const RegexInstruction &Instruction = Program_.Code[At];
        switch (Instruction.Op) {
        case RegexOp::Jump:
          At = Instruction.X;
          continue;
        case RegexOp::Split:
          Stack_[Depth++] = {Instruction.Y, 0, 0};
          At = Instruction.X;
          continue;
        case RegexOp::Save:
          Stack_[Depth++] = {RESTORE, Instruction.X, Scratch_[Instruction.X]};
          Scratch_[Instruction.X] = Position;
          At++;
          continue;
        case RegexOp::TextBegin:
          if (Position == 0) {
            At++;
            continue;
          }
          break;
        case RegexOp::TextEnd:
          if (AtTextEnd(Position)) {
            At++;
            continue;
          }
          break;
        default:
          Keep(List, At);
          break;
        }
        break;
      }
    }
  }

  VOID Keep(ThreadList *List, UINT32 Pc) {
    List->Pc[List->Count] = Pc;
    CopyMem(&List->Slots[List->Count * SlotCount_], Scratch_, SlotCount_ * sizeof(UINTN));
    List->Count++;
  }

  bool Consumes(const RegexInstruction &Instruction, CHAR16 Character) const {
    if (Character == 0) {
      return false;
    }
    switch (Instruction.Op) {
    case RegexOp::Char:
      return Character == Instruction.X;
    case RegexOp::Any:
      return Character != u'\n';
    case RegexOp::Class:
      return RegexClassContains(Program_, Program_.Classes[Instruction.X], Character);
    default:
      return false;
    }
  }

  // Moves the threads at Position over Character. The first thread at Match ends the threads
  // after it: they could only give a match Perl would not prefer.
  VOID Step(const ThreadList &Current, ThreadList *Next, CHAR16 Character, UINTN Position) {
    for (UINT32 Index = 0; Index < Current.Count; Index++) {
      const UINT32 Pc = Current.Pc[Index];
      const UINTN *Slots = &Current.Slots[Index * SlotCount_];
      const RegexInstruction &Instruction = Program_.Code[Pc];
      if (Instruction.Op == RegexOp::Match) {
        CopyMem(Best_, Slots, SlotCount_ * sizeof(UINTN));
        Matched_ = true;
        return;
      }
      if (Consumes(Instruction, Character)) {
        CopyMem(Scratch_, Slots, SlotCount_ * sizeof(UINTN));
        AddThread(Next, Pc + 1, Position + 1);
      }
    }
  }

  VOID Report(RegexSpan *Captures) const {
    for (UINTN Group = 0; Group <= Program_.GroupCount; Group++) {
      const UINTN Start = Best_[2 * Group];
      const UINTN End = Best_[2 * Group + 1];
      if (Start == REGEX_UNSET || End == REGEX_UNSET || End < Start) {
        Captures[Group] = {REGEX_UNSET, 0};
      } else {
        Captures[Group] = {Start, End - Start};
      }
    }
  }

  const RegexProgram &Program_;
  const CHAR16 *Text_;
  UINTN SlotCount_ = 0;
  ThreadList Lists_[2] = {};
  UINTN *Marks_ = nullptr;
  UINTN *Scratch_ = nullptr;
  UINTN *Best_ = nullptr;
  Job *Stack_ = nullptr;
  bool Matched_ = false;
};

} // namespace

EFI_STATUS RegexSearch(const RegexProgram *Program, const CHAR16 *Text, BOOLEAN *Matched, RegexSpan *Captures) {
  if (Program == nullptr || Text == nullptr || Matched == nullptr || Captures == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Matched = FALSE;
  Matcher Search(*Program, Text);
  return Search.Run(Matched, Captures);
}
