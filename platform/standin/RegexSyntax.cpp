// A recursive-descent parser of the structure of a pattern: alternatives, sequences, groups and
// quantifiers (brackets and escapes have their own files). Recursion follows the nesting of
// groups only, which the engine bounds, so an outside pattern cannot exhaust the firmware's stack.
#include "RegexSyntax.h"

#include "RegexBracket.h"
#include "RegexEngine.h"
#include "RegexEscape.h"

namespace {

bool IsQuantifier(CHAR16 Character) { return Character == u'*' || Character == u'+' || Character == u'?'; }

// Cursor_ is the state the methods share: each one starts reading where the previous one stopped
// and leaves the cursor just past what it consumed. The calls go from alternation to sequence to
// atom, and back to alternation for a group. Results travel upward as node indexes, with Nullable
// computed from the children once they are complete.
class Parser {
public:
  Parser(const CHAR16 *Pattern, UINTN Length, RegexSyntaxTree *Tree) : Cursor_{Pattern, Length, 0}, Tree_(Tree) {}

  EFI_STATUS Parse() {
    // Root is written only if the whole alternation parses. A stray ')' as in "a)" is noticed
    // after that, so a set Root does not prove success; the status does.
    EFI_STATUS Status = ParseAlternation(0, &Tree_->Root);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Only an unmatched ')' stops the top level before the end.
    return Cursor_.AtEnd() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }

private:
  RegexNode &Node(UINT32 Index) { return Tree_->Nodes[Index]; }

  // New nodes start as not Nullable and unlinked. Callers set Nullable themselves for whatever can
  // match the empty string, since the loop check in ParseQuantifier relies on it.
  EFI_STATUS NewNode(RegexNodeKind Kind, UINT32 Value, UINT32 *Index) {
    if (Tree_->NodeCount == Tree_->NodeCapacity) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Index = Tree_->NodeCount++;
    Node(*Index) = {Kind, FALSE, FALSE, FALSE, TRUE, Value, REGEX_NO_NODE, REGEX_NO_NODE};
    return EFI_SUCCESS;
  }

  // Items of a list are chained through Next; Last tracks the tail.
  VOID Append(UINT32 List, UINT32 *Last, UINT32 Item) {
    if (*Last == REGEX_NO_NODE) {
      Node(List).Child = Item;
    } else {
      Node(*Last).Next = Item;
    }
    *Last = Item;
  }

  // Yields an Alternate node even for a single alternative, so "a|b" becomes an Alternate over two
  // Concats and "a" an Alternate over one. It stops at the first character that is not '|' and
  // leaves the caller to judge whether ')' or the end is right there.
  EFI_STATUS ParseAlternation(UINTN Depth, UINT32 *Result) {
    UINT32 Alternate = 0;
    EFI_STATUS Status = NewNode(RegexNodeKind::Alternate, 0, &Alternate);
    UINT32 Last = REGEX_NO_NODE;
    while (!EFI_ERROR(Status)) {
      UINT32 Sequence = 0;
      Status = ParseSequence(Depth, &Sequence);
      if (EFI_ERROR(Status)) {
        break;
      }
      Append(Alternate, &Last, Sequence);
      Node(Alternate).Nullable = Node(Alternate).Nullable || Node(Sequence).Nullable;
      if (Cursor_.Peek() != u'|') {
        *Result = Alternate;
        return EFI_SUCCESS;
      }
      // A sequence is parsed after every '|', even at the end: "a|" gets an empty second
      // alternative, which makes the Alternate Nullable.
      Cursor_.Position++;
    }
    return Status;
  }

  EFI_STATUS ParseSequence(UINTN Depth, UINT32 *Result) {
    UINT32 Concat = 0;
    EFI_STATUS Status = NewNode(RegexNodeKind::Concat, 0, &Concat);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // An empty sequence matches the empty string, so the value starts TRUE and the first item that
    // must consume a character turns it FALSE for good.
    Node(Concat).Nullable = TRUE;
    UINT32 Last = REGEX_NO_NODE;
    while (!Cursor_.AtEnd() && Cursor_.Peek() != u'|' && Cursor_.Peek() != u')') {
      UINT32 Item = 0;
      Status = ParseAtom(Depth, &Item);
      if (!EFI_ERROR(Status)) {
        // Must run before Append: a quantifier replaces Item with a Repeat node that wraps the
        // atom, and it is the Repeat that belongs in the chain.
        Status = ParseQuantifier(&Item);
      }
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Append(Concat, &Last, Item);
      Node(Concat).Nullable = Node(Concat).Nullable && Node(Item).Nullable;
    }
    *Result = Concat;
    return EFI_SUCCESS;
  }

  EFI_STATUS NewAnchor(RegexNodeKind Kind, UINT32 *Result) {
    EFI_STATUS Status = NewNode(Kind, 0, Result);
    if (!EFI_ERROR(Status)) {
      Node(*Result).Nullable = TRUE;
    }
    return Status;
  }

  // Take consumes the first character, so the group, bracket and escape parsers begin just after
  // '(', '[' or '\'. ParseSequence stops at '|' and ')', so neither arrives here as a literal.
  EFI_STATUS ParseAtom(UINTN Depth, UINT32 *Result) {
    const CHAR16 Character = Cursor_.Take();
    switch (Character) {
    case u'(':
      return ParseGroup(Depth, Result);
    case u'[':
      return ParseBracketAtom(Result);
    case u'.':
      return NewNode(RegexNodeKind::Any, 0, Result);
    case u'^':
      return NewAnchor(RegexNodeKind::TextBegin, Result);
    case u'$':
      return NewAnchor(RegexNodeKind::TextEnd, Result);
    case u'\\':
      return ParseEscapeAtom(Result);
    case u'*':
    case u'+':
    case u'?':
      return EFI_INVALID_PARAMETER; // nothing to repeat
    case u'{':
    case u'}':
      // Perl reads these as a counted repeat or as themselves depending on what follows; rather
      // than guess, they are refused.
      return EFI_UNSUPPORTED;
    default:
      return NewNode(RegexNodeKind::Char, Character, Result);
    }
  }

  EFI_STATUS ParseGroup(UINTN Depth, UINT32 *Result) {
    // Depth counts the groups already open around this one. The test comes before the recursion,
    // which is what bounds the stack.
    if (Depth + 1 > REGEX_MAX_NESTING) {
      return EFI_UNSUPPORTED;
    }
    UINT32 GroupNumber = 0;
    if (Cursor_.Peek() == u'?') {
      if (Cursor_.Peek(1) != u':') {
        return EFI_UNSUPPORTED; // look-around, options, named groups, comments
      }
      Cursor_.Position += 2;
    } else {
      if (Tree_->GroupCount == REGEX_MAX_GROUPS) {
        return EFI_UNSUPPORTED;
      }
      // The number is taken at the opening parenthesis, before the content is parsed, so in
      // "(a(b))" the outer group is 1 and the inner one 2.
      GroupNumber = ++Tree_->GroupCount;
    }
    UINT32 Group = 0;
    EFI_STATUS Status = NewNode(RegexNodeKind::Group, GroupNumber, &Group);
    UINT32 Inner = 0;
    if (!EFI_ERROR(Status)) {
      Status = ParseAlternation(Depth + 1, &Inner);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Cursor_.Peek() != u')') {
      return EFI_INVALID_PARAMETER; // no closing ')'
    }
    Cursor_.Position++;
    Node(Group).Child = Inner;
    Node(Group).Nullable = Node(Inner).Nullable;
    *Result = Group;
    return EFI_SUCCESS;
  }

  // Without a quantifier, Item stays as it is. Otherwise it comes back as the index of a new
  // Repeat whose Child is the old item.
  EFI_STATUS ParseQuantifier(UINT32 *Item) {
    const CHAR16 Quantifier = Cursor_.Peek();
    if (!IsQuantifier(Quantifier)) {
      return EFI_SUCCESS;
    }
    Cursor_.Position++;
    const RegexNode &Repeated = Node(*Item);
    if (Repeated.Kind == RegexNodeKind::TextBegin || Repeated.Kind == RegexNodeKind::TextEnd) {
      return EFI_UNSUPPORTED;
    }
    const bool Loops = Quantifier != u'?';
    // A loop whose body can match nothing ends differently in Perl than in a breadth-first search
    // (Perl stops after an empty round, the search would not); such patterns are refused.
    if (Loops && Repeated.Nullable) {
      // "(a|)*" and "(a*)+" end here because the group inherits Nullable from its content; "(a|)?"
      // passes, since '?' does not loop.
      return EFI_UNSUPPORTED;
    }
    BOOLEAN Greedy = TRUE;
    if (Cursor_.Peek() == u'?') {
      Greedy = FALSE;
      Cursor_.Position++;
    } else if (Cursor_.Peek() == u'+') {
      return EFI_UNSUPPORTED; // possessive
    }
    if (IsQuantifier(Cursor_.Peek()) || Cursor_.Peek() == u'{') {
      return EFI_INVALID_PARAMETER; // a quantifier of a quantifier
    }
    UINT32 Repeat = 0;
    EFI_STATUS Status = NewNode(RegexNodeKind::Repeat, 0, &Repeat);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    RegexNode &Created = Node(Repeat);
    Created.Child = *Item;
    // '*' sets both Optional and Loops, '+' only Loops, and '?' only Optional.
    Created.Optional = Quantifier != u'+';
    Created.Loops = Loops;
    Created.Greedy = Greedy;
    Created.Nullable = Created.Optional || Node(*Item).Nullable;
    *Item = Repeat;
    return EFI_SUCCESS;
  }

  EFI_STATUS ParseBracketAtom(UINT32 *Result) {
    UINT32 ClassIndex = 0;
    EFI_STATUS Status = RegexParseBracket(&Cursor_, Tree_, &ClassIndex);
    return EFI_ERROR(Status) ? Status : NewNode(RegexNodeKind::Class, ClassIndex, Result);
  }

  EFI_STATUS ParseEscapeAtom(UINT32 *Result) {
    RegexEscape Item;
    EFI_STATUS Status = RegexParseEscape(&Cursor_, &Item);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!Item.IsSet) {
      return NewNode(RegexNodeKind::Char, Item.Character, Result);
    }
    // An escape that stands for a set gets a class of its own, so the node has the same form as
    // one made from a bracket.
    RegexClassSet *Class = nullptr;
    UINT32 ClassIndex = 0;
    Status = RegexSyntaxNewClass(Tree_, &Class, &ClassIndex);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    RegexClassAddNamed(Class, Item.Set, Item.Outside);
    return NewNode(RegexNodeKind::Class, ClassIndex, Result);
  }

  RegexCursor Cursor_;
  RegexSyntaxTree *Tree_;
};

} // namespace

RegexSyntaxCapacity RegexSyntaxCapacityFor(UINTN Length) {
  const UINT32 Characters = static_cast<UINT32>(Length);
  // The extra two nodes are the top-level Alternate and its first Concat, which exist even for an
  // empty pattern. "(a)" has room for 11 nodes and uses 6: those two, three for the parenthesis
  // and one for the character.
  return {3 * Characters + 2, Characters, Characters};
}

// Class lets the caller fill the entry, while Index is what a node stores as its Value.
EFI_STATUS RegexSyntaxNewClass(RegexSyntaxTree *Tree, RegexClassSet **Class, UINT32 *Index) {
  if (Tree->ClassCount == Tree->ClassCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Index = Tree->ClassCount++;
  *Class = &Tree->Classes[*Index];
  RegexClassStart(*Class, Tree->HighRanges);
  return EFI_SUCCESS;
}

EFI_STATUS RegexParse(const CHAR16 *Pattern, UINTN Length, RegexSyntaxTree *Tree) {
  if (Length > REGEX_MAX_PATTERN_LENGTH) {
    return EFI_UNSUPPORTED;
  }
  // Only the counts and Root are reset; tables and capacities stay as the caller set them, so the
  // same tree can be parsed into again.
  Tree->NodeCount = 0;
  Tree->ClassCount = 0;
  Tree->HighRanges.Count = 0;
  Tree->GroupCount = 0;
  Tree->Root = REGEX_NO_NODE;
  Parser State(Pattern, Length, Tree);
  return State.Parse();
}
