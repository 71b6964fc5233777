#include "RegexBracket.h"

namespace {

class BracketParser {
public:
  BracketParser(RegexCursor *Cursor, RegexSyntaxTree *Tree, RegexClassSet *Class)
      : Cursor_(*Cursor), Tree_(*Tree), Class_(Class) {}

  EFI_STATUS Parse() {
    if (Cursor_.Peek() == u'^') {
      Class_->Negated = TRUE;
      Cursor_.Position++;
    }
    // A ']' right after the opening (and its '^') is a member, not the end.
    for (bool First = true;; First = false) {
      if (Cursor_.AtEnd()) {
        return EFI_INVALID_PARAMETER; // no closing ']'
      }
      if (Cursor_.Peek() == u']' && !First) {
        Cursor_.Position++;
        return EFI_SUCCESS;
      }
      EFI_STATUS Status = ParseMember();
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }

private:
  // A '-' that is neither first nor last stands between two characters.
  bool RangeFollows() const { return Cursor_.Peek() == u'-' && Cursor_.HasAhead(1) && Cursor_.Peek(1) != u']'; }

  EFI_STATUS ParseMember() {
    RegexEscape Item;
    EFI_STATUS Status = ParseItem(&Item);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (RangeFollows()) {
      return ParseRange(Item);
    }
    return Item.IsSet ? EFI_SUCCESS : RegexClassAddRange(Class_, &Tree_.HighRanges, Item.Character, Item.Character);
  }

  // One item: a single character (IsSet false), or a set, which is added to the class at once.
  EFI_STATUS ParseItem(RegexEscape *Item) {
    const CHAR16 Character = Cursor_.Take();
    *Item = {false, Character, RegexNamedSet::Digit, false};
    if (Character == u'[' && (Cursor_.Peek() == u':' || Cursor_.Peek() == u'.' || Cursor_.Peek() == u'=')) {
      if (Cursor_.Peek() != u':') {
        return EFI_UNSUPPORTED; // collating elements and equivalence classes
      }
      Cursor_.Position++;
      Item->IsSet = true;
      return ParsePosixClass();
    }
    if (Character != u'\\') {
      return EFI_SUCCESS;
    }
    if (Cursor_.Peek() == u'b') {
      return EFI_UNSUPPORTED; // a backspace here, a word boundary outside brackets
    }
    EFI_STATUS Status = RegexParseEscape(&Cursor_, Item);
    if (!EFI_ERROR(Status) && Item->IsSet) {
      RegexClassAddNamed(Class_, Item->Set, Item->Outside);
    }
    return Status;
  }

  // Cursor is just past "[:"; reads "name:]" or "^name:]".
  EFI_STATUS ParsePosixClass() {
    bool Outside = false;
    if (Cursor_.Peek() == u'^') {
      Outside = true;
      Cursor_.Position++;
    }
    const UINTN NameStart = Cursor_.Position;
    while (Cursor_.Peek() >= u'a' && Cursor_.Peek() <= u'z') {
      Cursor_.Position++;
    }
    if (Cursor_.Peek() != u':' || Cursor_.Peek(1) != u']') {
      return EFI_UNSUPPORTED; // Perl would take the '[' as itself here; that reading is not copied
    }
    RegexNamedSet Set;
    if (!RegexFindPosixClass(Cursor_.Pattern + NameStart, Cursor_.Position - NameStart, &Set)) {
      return EFI_INVALID_PARAMETER;
    }
    Cursor_.Position += 2;
    RegexClassAddNamed(Class_, Set, Outside);
    return EFI_SUCCESS;
  }

  // Perl rejects a range with a set at either end, and warns about a '-' right after a range
  // (which it then takes as itself); the first is an error here, the second is refused.
  EFI_STATUS ParseRange(const RegexEscape &Start) {
    Cursor_.Position++; // the '-'
    RegexEscape End;
    EFI_STATUS Status = ParseItem(&End);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Start.IsSet || End.IsSet || End.Character < Start.Character) {
      return EFI_INVALID_PARAMETER;
    }
    Status = RegexClassAddRange(Class_, &Tree_.HighRanges, Start.Character, End.Character);
    if (!EFI_ERROR(Status) && RangeFollows()) {
      return EFI_UNSUPPORTED;
    }
    return Status;
  }

  RegexCursor &Cursor_;
  RegexSyntaxTree &Tree_;
  RegexClassSet *Class_;
};

// "[:alpha:]" outside of brackets (and the like with '.' or '=') is an error in Perl, not the
// class of its characters.
bool LooksLikePosixClass(const RegexCursor &Cursor) {
  const CHAR16 Opening = Cursor.Peek();
  if (Opening != u':' && Opening != u'.' && Opening != u'=') {
    return false;
  }
  for (UINTN Ahead = 1; Cursor.HasAhead(Ahead); Ahead++) {
    if (Cursor.Peek(Ahead) == u']') {
      return Ahead >= 2 && Cursor.Peek(Ahead - 1) == Opening;
    }
  }
  return false;
}

} // namespace

EFI_STATUS RegexParseBracket(RegexCursor *Cursor, RegexSyntaxTree *Tree, UINT32 *ClassIndex) {
  if (LooksLikePosixClass(*Cursor)) {
    return EFI_UNSUPPORTED;
  }
  RegexClassSet *Class = nullptr;
  EFI_STATUS Status = RegexSyntaxNewClass(Tree, &Class, ClassIndex);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BracketParser Parser(Cursor, Tree, Class);
  return Parser.Parse();
}
