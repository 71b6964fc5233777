// Compilation: the pattern is parsed into a syntax tree in a scratch block, the tree is turned
// into instructions in the order a backtracking matcher would try them, and the instructions and
// classes are copied into one pool block of exactly their size.
#include "RegexEngine.h"

#include "../lib/Memory.h"
#include "../lib/Owners.h"
#include "RegexSyntax.h"

namespace {

// Ends the chain of unplaced jumps, so it must differ from every instruction index.
inline constexpr UINT32 NO_JUMP = 0xFFFFFFFF;

// Walks the tree and appends to a buffer it does not own. Count_ is both the number of
// instructions and the address of the next one, which is how jump targets are found. Running out
// of room only sets Overflow_, so the emitting methods need no error paths and EmitProgram checks
// once at the end.
class Emitter {
public:
  Emitter(const RegexSyntaxTree &Tree, RegexInstruction *Code, UINT32 Capacity)
      : Tree_(Tree), Code_(Code), Capacity_(Capacity) {}

  // The whole pattern, bracketed by the slots of the whole match.
  EFI_STATUS EmitProgram() {
    Add(RegexOp::Save, 0);
    Emit(Tree_.Root);
    Add(RegexOp::Save, 1);
    Add(RegexOp::Match);
    return Overflow_ ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  UINT32 Count() const { return Count_; }

private:
  UINT32 Add(RegexOp Op, UINT32 X = 0, UINT32 Y = 0) {
    if (Count_ == Capacity_) {
      Overflow_ = true;
      // The index returned on overflow equals Count_ and names no instruction; Patch and the loop
      // that resolves jumps both ignore such an index.
      return Count_;
    }
    Code_[Count_] = {Op, X, Y};
    return Count_++;
  }
  VOID Patch(UINT32 At, UINT32 X, UINT32 Y) {
    if (At < Count_) {
      Code_[At].X = X;
      Code_[At].Y = Y;
    }
  }
  // Preferred first; a lazy repeat swaps the two.
  VOID PatchChoice(UINT32 At, UINT32 Preferred, UINT32 Other, bool Swap) {
    Patch(At, Swap ? Other : Preferred, Swap ? Preferred : Other);
  }

  // Recursion goes as deep as the tree. The items of a concatenation are looped over, so a long
  // sequence does not deepen the stack.
  VOID Emit(UINT32 Index) {
    const RegexNode &Node = Tree_.Nodes[Index];
    switch (Node.Kind) {
    case RegexNodeKind::Char:
      Add(RegexOp::Char, Node.Value);
      break;
    case RegexNodeKind::Any:
      Add(RegexOp::Any);
      break;
    case RegexNodeKind::Class:
      Add(RegexOp::Class, Node.Value);
      break;
    case RegexNodeKind::TextBegin:
      Add(RegexOp::TextBegin);
      break;
    case RegexNodeKind::TextEnd:
      Add(RegexOp::TextEnd);
      break;
    case RegexNodeKind::Concat:
      for (UINT32 Item = Node.Child; Item != REGEX_NO_NODE; Item = Tree_.Nodes[Item].Next) {
        Emit(Item);
      }
      break;
    case RegexNodeKind::Alternate:
      EmitAlternate(Node);
      break;
    case RegexNodeKind::Group:
      EmitGroup(Node);
      break;
    case RegexNodeKind::Repeat:
      EmitRepeat(Node);
      break;
    }
  }

  // Split to each alternative but the last in turn; each alternative jumps to the common end.
  // The jumps not yet placed are chained through their targets.
  VOID EmitAlternate(const RegexNode &Node) {
    // For a|b|c, counted from its first instruction: Split 0 goes to 1 or 3, 'a' is 1, Jump 2 ends
    // the chain, Split 3 goes to 4 or 6, 'b' is 4, Jump 5 holds 2, and 'c' is 6. The loop below
    // then walks 5 and 2 and points both at 7.
    UINT32 PendingJumps = NO_JUMP;
    UINT32 Alternative = Node.Child;
    for (; Tree_.Nodes[Alternative].Next != REGEX_NO_NODE; Alternative = Tree_.Nodes[Alternative].Next) {
      const UINT32 Split = Add(RegexOp::Split);
      Emit(Alternative);
      PendingJumps = Add(RegexOp::Jump, PendingJumps);
      Patch(Split, Split + 1, Count_);
    }
    Emit(Alternative);
    while (PendingJumps != NO_JUMP && PendingJumps < Count_) {
      // The link must be read before the real target overwrites it.
      const UINT32 Next = Code_[PendingJumps].X;
      Code_[PendingJumps].X = Count_;
      PendingJumps = Next;
    }
  }

  VOID EmitGroup(const RegexNode &Node) {
    // Group number 0 marks a group without capture, since slots 0 and 1 belong to the whole match.
    // Group 3 would use slots 6 and 7.
    if (Node.Value == 0) {
      Emit(Node.Child);
      return;
    }
    Add(RegexOp::Save, 2 * Node.Value);
    Emit(Node.Child);
    Add(RegexOp::Save, 2 * Node.Value + 1);
  }

  // With the body 'a' starting at instruction 1, a+ gives Char 1 and Split 2 to 1 or 3; a* gives
  // Split 1 to 2 or 4, Char 2 and Jump 3 back to 1; a? leaves out the jump, so its Split goes to 2
  // or 3. Loops is read only for optional repeats.
  VOID EmitRepeat(const RegexNode &Node) {
    const bool Lazy = Node.Greedy == FALSE;
    if (!Node.Optional) { // +: the body, then the choice to go round again
      const UINT32 Body = Count_;
      Emit(Node.Child);
      const UINT32 Split = Add(RegexOp::Split);
      PatchChoice(Split, Body, Split + 1, Lazy);
      return;
    }
    const UINT32 Split = Add(RegexOp::Split);
    Emit(Node.Child);
    if (Node.Loops) { // *
      Add(RegexOp::Jump, Split);
    }
    // Patched last, because the exit address is known only after the body and the jump are in
    // place.
    PatchChoice(Split, Split + 1, Count_, Lazy);
  }

  const RegexSyntaxTree &Tree_;
  RegexInstruction *Code_;
  UINT32 Capacity_;
  UINT32 Count_ = 0;
  bool Overflow_ = false;
};

// The scratch block of one compilation: the tree's tables and room for the instructions.
struct Scratch {
  RegexSyntaxTree Tree;
  RegexInstruction *Code;
  UINT32 CodeCapacity;
};

// Rounds up to a multiple of 8 (13 becomes 16, 16 stays), so that each table placed after another
// in a block starts on an 8-byte boundary.
UINTN AlignUp(UINTN Size) { return (Size + 7) & ~static_cast<UINTN>(7); }

// The returned pointer owns the memory and Work only points into it, so the block must live as
// long as Work is used. On failure the block is null and the table pointers stay unset.
PoolPtr<UINT8> AllocateScratch(UINTN Length, Scratch *Work) {
  const RegexSyntaxCapacity Capacity = RegexSyntaxCapacityFor(Length);
  // The 3 matches the two Save instructions and the Match that EmitProgram puts around the tree; a
  // group or a repeat adds at most two of its own.
  Work->CodeCapacity = 2 * Capacity.Nodes + 3;
  const UINTN NodeBytes = AlignUp(Capacity.Nodes * sizeof(RegexNode));
  const UINTN ClassBytes = AlignUp(Capacity.Classes * sizeof(RegexClassSet));
  const UINTN RangeBytes = AlignUp(Capacity.HighRanges * sizeof(RegexRange));
  const UINTN CodeBytes = Work->CodeCapacity * sizeof(RegexInstruction);
  PoolPtr<UINT8> Block(static_cast<UINT8 *>(AllocatePool(NodeBytes + ClassBytes + RangeBytes + CodeBytes)));
  if (Block) {
    UINT8 *Base = Block.get();
    Work->Tree.Nodes = reinterpret_cast<RegexNode *>(Base);
    Work->Tree.NodeCapacity = Capacity.Nodes;
    Work->Tree.Classes = reinterpret_cast<RegexClassSet *>(Base + NodeBytes);
    Work->Tree.ClassCapacity = Capacity.Classes;
    Work->Tree.HighRanges = {reinterpret_cast<RegexRange *>(Base + NodeBytes + ClassBytes), 0, Capacity.HighRanges};
    Work->Code = reinterpret_cast<RegexInstruction *>(Base + NodeBytes + ClassBytes + RangeBytes);
  }
  return Block;
}

// One block: the program header, then its instructions, classes and ranges.
RegexProgram *CopyProgram(const Scratch &Work, UINT32 CodeCount) {
  const RegexSyntaxTree &Tree = Work.Tree;
  const UINTN HeaderBytes = AlignUp(sizeof(RegexProgram));
  const UINTN CodeBytes = AlignUp(CodeCount * sizeof(RegexInstruction));
  const UINTN ClassBytes = AlignUp(Tree.ClassCount * sizeof(RegexClassSet));
  const UINTN RangeBytes = Tree.HighRanges.Count * sizeof(RegexRange);
  auto *Base = static_cast<UINT8 *>(AllocatePool(HeaderBytes + CodeBytes + ClassBytes + RangeBytes));
  if (Base == nullptr) {
    return nullptr;
  }
  // These pointers lead into the block itself, so a program cannot be moved by copying its bytes.
  auto *Code = reinterpret_cast<RegexInstruction *>(Base + HeaderBytes);
  auto *Classes = reinterpret_cast<RegexClassSet *>(Base + HeaderBytes + CodeBytes);
  auto *Ranges = reinterpret_cast<RegexRange *>(Base + HeaderBytes + CodeBytes + ClassBytes);
  CopyMem(Code, Work.Code, CodeCount * sizeof(RegexInstruction));
  CopyMem(Classes, Tree.Classes, Tree.ClassCount * sizeof(RegexClassSet));
  // Classes refer to their ranges by index, so copying the whole table in order keeps every
  // FirstHighRange valid.
  CopyMem(Ranges, Tree.HighRanges.Ranges, Tree.HighRanges.Count * sizeof(RegexRange));
  auto *Program = reinterpret_cast<RegexProgram *>(Base);
  *Program = {Code, CodeCount, Classes, Ranges, Tree.GroupCount};
  return Program;
}

// Stops one past the limit: 1024 characters are accepted, 1025 means too long, and nothing beyond
// index 1024 is read.
UINTN PatternLength(const CHAR16 *Pattern) {
  UINTN Length = 0;
  while (Length <= REGEX_MAX_PATTERN_LENGTH && Pattern[Length] != 0) {
    Length++;
  }
  return Length;
}

} // namespace

EFI_STATUS RegexCompile(const CHAR16 *Pattern, RegexProgram **Program) {
  if (Pattern == nullptr || Program == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Program = nullptr;
  // The output is already null at this point, so every failure from here on leaves no program
  // behind.
  const UINTN Length = PatternLength(Pattern);
  if (Length > REGEX_MAX_PATTERN_LENGTH) {
    return EFI_UNSUPPORTED;
  }
  Scratch Work;
  PoolPtr<UINT8> Block = AllocateScratch(Length, &Work);
  if (!Block) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = RegexParse(Pattern, Length, &Work.Tree);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The emitter writes into the scratch block, which is released on return; the caller therefore
  // gets a separate copy.
  Emitter Code(Work.Tree, Work.Code, Work.CodeCapacity);
  Status = Code.EmitProgram();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Program = CopyProgram(Work, Code.Count());
  return *Program == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID RegexFreeProgram(RegexProgram *Program) {
  if (Program != nullptr) {
    FreePool(Program);
  }
}

// The added one is the whole match, so a pattern without groups still needs one entry.
UINTN RegexCaptureCount(const RegexProgram *Program) { return Program == nullptr ? 0 : Program->GroupCount + 1; }
