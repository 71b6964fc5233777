// The dialog service of the OVMF scenarios. What a screen holds comes from the driver alone; the
// stand-in only lays it out: a blue screen, a grey box with a double border and a shadow, the
// title in the top border, the lines wrapped to the box, the options below them with the one
// the script will choose highlighted, a bar per progress item, and a key line at the bottom.
#include "DialogStandIn.h"

#include <stdarg.h>

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/DialogServices.h"
#include "platform/uefi/ConsoleText.h"
#include "recovery/core/RecoveryVariables.h"

namespace {

// Lists are ended by a null pointer; one that is not is never walked past these.
constexpr UINTN MAX_LINES = 16;
constexpr UINTN MAX_OPTIONS = 12;
constexpr UINTN MAX_ITEMS = 4;
// Characters of one text that are drawn or printed; a longer one is cut.
constexpr UINTN MAX_TEXT = 200;
// Rows one line may wrap to.
constexpr UINTN MAX_WRAPPED_ROWS = 6;
constexpr UINTN MAX_COLUMNS = 256;

constexpr UINTN SCREEN_ATTR = EfiTextAttr(EFI_WHITE, EFI_BLUE);
constexpr UINTN BOX_ATTR = EfiTextAttr(EFI_BLACK, EFI_LIGHTGRAY);
constexpr UINTN BORDER_ATTR = EfiTextAttr(EFI_WHITE, EFI_LIGHTGRAY);
constexpr UINTN TITLE_ATTR = EfiTextAttr(EFI_YELLOW, EFI_BLUE);
constexpr UINTN SELECTED_ATTR = EfiTextAttr(EFI_WHITE, EFI_BLUE);
constexpr UINTN OPTION_ATTR = EfiTextAttr(EFI_BLUE, EFI_LIGHTGRAY);
constexpr UINTN NOTE_ATTR = EfiTextAttr(EFI_DARKGRAY, EFI_LIGHTGRAY);
constexpr UINTN SHADOW_ATTR = EfiTextAttr(EFI_DARKGRAY, EFI_BLACK);
constexpr UINTN KEYS_ATTR = EfiTextAttr(EFI_BLACK, EFI_LIGHTGRAY);
constexpr UINTN BAR_DONE_ATTR = EfiTextAttr(EFI_BLUE, EFI_LIGHTGRAY);
constexpr UINTN BAR_LEFT_ATTR = EfiTextAttr(EFI_DARKGRAY, EFI_LIGHTGRAY);

// Narrowest box, and the fixed width of the progress box (so that a redraw covers the last one).
constexpr UINTN MIN_INNER = 44;
constexpr UINTN PROGRESS_INNER = 66;
constexpr UINTN PADDING = 3; // blanks between the border and the text

struct StandInState {
  const DialogScript *Script;
  UINTN Questions;       // asked so far
  UINTN Screens;         // shown so far, questions and progress sequences together
  BOOLEAN InProgress;    // a progress sequence is on the screen
  const CHAR16 *Picture; // the progress sequence's picture, until it is taken
  UINT8 LastPercent;     // of the progress sequence's last drawing
  UINTN ProgressHeight;  // of its last drawing: a box of another height is drawn on a clean screen
  BOOLEAN SerialLooked;  // the serial console was looked for
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Serial;
};
constinit StandInState mState = {};
constinit DIALOG_PROTOCOL mDialogs = {};

// ----- texts

UINTN TextLength(const CHAR16 *Text) { return Text == nullptr ? 0 : StrnLenS(Text, MAX_TEXT); }

template <typename T> UINTN CountRecords(T **List, UINTN Limit) {
  UINTN Count = 0;
  while (List != nullptr && Count < Limit && List[Count] != nullptr) {
    Count++;
  }
  return Count;
}

const CHAR16 *LineText(DialogLine **Lines, UINTN Index) {
  return Lines[Index]->Text != nullptr ? Lines[Index]->Text : u"";
}

// A bounded line being put together for the serial log.
struct LineBuilder {
  CHAR16 Text[512];
  UINTN Length;

  VOID Add(const CHAR16 *Piece, UINTN Limit = MAX_TEXT) {
    for (UINTN Index = 0; Piece != nullptr && Index < Limit && Piece[Index] != u'\0'; Index++) {
      if (Length + 1 >= ArrayCount(Text)) {
        break;
      }
      Text[Length++] = Piece[Index] < u' ' ? u' ' : Piece[Index];
    }
    Text[Length] = u'\0';
  }
};

// ----- the serial log

// OVMF's console is the splitter of the serial terminal and the graphics console. The serial
// lines are written to the terminal alone, so that they never show on the picture: it is the
// text output whose device path runs through a UART.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *FindSerialConsole() {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr, &Count, Handles.out()))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Handles[Index]);
    if (Node == nullptr || !IsDevicePathValid(Node, 0)) {
      continue;
    }
    for (; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
      if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_UART_DP) {
        VOID *Out = nullptr;
        if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Out))) {
          return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Out);
        }
      }
    }
  }
  return nullptr;
}

VOID PrintSerialLine(const CHAR16 *Format, ...) {
  if (!mState.SerialLooked) {
    mState.SerialLooked = TRUE;
    mState.Serial = FindSerialConsole();
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = mState.Serial != nullptr ? mState.Serial : gST->ConOut;
  if (Out == nullptr) {
    return;
  }
  CHAR16 Line[600];
  va_list Marker;
  va_start(Marker, Format);
  UINTN Length = UnicodeVSPrint(Line, sizeof(Line) - 2 * sizeof(CHAR16), Format, Marker);
  va_end(Marker);
  Line[Length] = u'\r';
  Line[Length + 1] = u'\n';
  Line[Length + 2] = u'\0';
  (VOID) Out->SetAttribute(Out, EfiTextAttr(EFI_LIGHTGRAY, EFI_BLACK));
  (VOID) Out->OutputString(Out, u"RUNNER ");
  (VOID) Out->OutputString(Out, Line);
}

const CHAR16 *OrNone(const CHAR16 *Title) { return Title != nullptr ? Title : u"(none)"; }

// ----- the console

struct Console {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out;
  UINTN Columns;
  UINTN Rows;
};

BOOLEAN OpenConsole(Console *Screen) {
  if (gST == nullptr || gST->ConOut == nullptr) {
    return FALSE;
  }
  Screen->Out = gST->ConOut;
  Screen->Columns = 80;
  Screen->Rows = 25;
  UINTN Columns = 0, Rows = 0;
  if (Screen->Out->Mode != nullptr &&
      !EFI_ERROR(Screen->Out->QueryMode(Screen->Out, static_cast<UINTN>(Screen->Out->Mode->Mode), &Columns, &Rows)) &&
      Columns >= 60 && Rows >= 20) {
    Screen->Columns = Min(Columns, MAX_COLUMNS);
    Screen->Rows = Rows;
  }
  return TRUE;
}

// Draws Count characters of Text (or of Fill when Text is null) from (Column, Row), clipped to the
// screen. The bottom-right cell is never written: a console scrolls when its cursor leaves it.
VOID Put(const Console &Screen, UINTN Column, UINTN Row, UINTN Attribute, const CHAR16 *Text, UINTN Count,
         CHAR16 Fill = u' ') {
  if (Row >= Screen.Rows || Column >= Screen.Columns) {
    return;
  }
  UINTN Room = Screen.Columns - Column - (Row + 1 == Screen.Rows ? 1 : 0);
  Count = Min(Count, Room);
  CHAR16 Buffer[MAX_COLUMNS + 1];
  UINTN Length = 0;
  for (; Length < Count; Length++) {
    CHAR16 Character = Fill;
    if (Text != nullptr) {
      if (Text[Length] == u'\0') {
        break;
      }
      Character = Text[Length] < u' ' ? u' ' : Text[Length];
    }
    Buffer[Length] = Character;
  }
  if (Length == 0) {
    return;
  }
  Buffer[Length] = u'\0';
  (VOID) Screen.Out->SetAttribute(Screen.Out, Attribute);
  (VOID) Screen.Out->SetCursorPosition(Screen.Out, Column, Row);
  (VOID) Screen.Out->OutputString(Screen.Out, Buffer);
}

VOID PutRun(const Console &Screen, UINTN Column, UINTN Row, UINTN Attribute, CHAR16 Character, UINTN Count) {
  Put(Screen, Column, Row, Attribute, nullptr, Count, Character);
}

VOID ClearToBackground(const Console &Screen) {
  (VOID) Screen.Out->EnableCursor(Screen.Out, FALSE);
  (VOID) Screen.Out->SetAttribute(Screen.Out, SCREEN_ATTR);
  (VOID) Screen.Out->ClearScreen(Screen.Out);
}

struct Box {
  UINTN Left, Top, Width, Height; // outside the border
};

// A box of Inner text columns and Body rows inside the border, centred with its shadow.
Box PlaceBox(const Console &Screen, UINTN Inner, UINTN Body) {
  Box Placed;
  Placed.Width = Min(Inner + 2 * PADDING + 2, Screen.Columns - 4);
  Placed.Height = Min(Body + 2, Screen.Rows - 2);
  Placed.Left = (Screen.Columns - Placed.Width - 2) / 2;
  Placed.Top = (Screen.Rows - Placed.Height - 1) / 2;
  return Placed;
}

// A text set into a border row, centred, with a blank either side.
VOID PutInBorder(const Console &Screen, const Box &Placed, UINTN Row, UINTN Attribute, const CHAR16 *Text) {
  const UINTN Length = Min(TextLength(Text), Placed.Width - 6);
  if (Length != 0) {
    const UINTN Column = Placed.Left + (Placed.Width - Length - 2) / 2;
    PutRun(Screen, Column, Row, Attribute, u' ', Length + 2);
    Put(Screen, Column + 1, Row, Attribute, Text, Length);
  }
}

UINTN InnerOf(const Box &Placed) { return Placed.Width - 2 * PADDING - 2; }

// The box: its border with the title in the top and the keys it takes in the bottom row, as the
// firmware's own pages show theirs, and its shadow.
VOID DrawFrame(const Console &Screen, const Box &Placed, const CHAR16 *Title, const CHAR16 *Keys) {
  const UINTN Right = Placed.Left + Placed.Width - 1;
  const UINTN Bottom = Placed.Top + Placed.Height - 1;
  const CHAR16 TopLeft[] = {BOXDRAW_DOUBLE_DOWN_RIGHT, 0};
  const CHAR16 TopRight[] = {BOXDRAW_DOUBLE_DOWN_LEFT, 0};
  const CHAR16 BottomLeft[] = {BOXDRAW_DOUBLE_UP_RIGHT, 0};
  const CHAR16 BottomRight[] = {BOXDRAW_DOUBLE_UP_LEFT, 0};
  Put(Screen, Placed.Left, Placed.Top, BORDER_ATTR, TopLeft, 1);
  PutRun(Screen, Placed.Left + 1, Placed.Top, BORDER_ATTR, BOXDRAW_DOUBLE_HORIZONTAL, Placed.Width - 2);
  Put(Screen, Right, Placed.Top, BORDER_ATTR, TopRight, 1);
  for (UINTN Row = Placed.Top + 1; Row < Bottom; Row++) {
    PutRun(Screen, Placed.Left, Row, BORDER_ATTR, BOXDRAW_DOUBLE_VERTICAL, 1);
    PutRun(Screen, Placed.Left + 1, Row, BOX_ATTR, u' ', Placed.Width - 2);
    PutRun(Screen, Right, Row, BORDER_ATTR, BOXDRAW_DOUBLE_VERTICAL, 1);
  }
  Put(Screen, Placed.Left, Bottom, BORDER_ATTR, BottomLeft, 1);
  PutRun(Screen, Placed.Left + 1, Bottom, BORDER_ATTR, BOXDRAW_DOUBLE_HORIZONTAL, Placed.Width - 2);
  Put(Screen, Right, Bottom, BORDER_ATTR, BottomRight, 1);
  // The shadow: two columns right of the box and one row under it, as text consoles draw depth.
  for (UINTN Row = Placed.Top + 1; Row <= Bottom; Row++) {
    PutRun(Screen, Right + 1, Row, SHADOW_ATTR, u' ', 2);
  }
  PutRun(Screen, Placed.Left + 2, Bottom + 1, SHADOW_ATTR, u' ', Placed.Width);
  PutInBorder(Screen, Placed, Placed.Top, TITLE_ATTR, Title);
  PutInBorder(Screen, Placed, Bottom, KEYS_ATTR, Keys);
}

// Splits Text into rows of at most Width characters, breaking after the last blank that fits;
// a word longer than a row is cut. An empty text is one empty row. Returns the rows found.
struct Segment {
  const CHAR16 *Start;
  UINTN Length;
};
UINTN Wrap(const CHAR16 *Text, UINTN Width, Segment *Rows, UINTN Capacity) {
  UINTN Left = TextLength(Text);
  UINTN Count = 0;
  if (Left == 0) {
    Rows[Count++] = {u"", 0};
    return Count;
  }
  while (Left != 0 && Count < Capacity) {
    UINTN Take = Left;
    if (Take > Width) {
      Take = Width;
      for (UINTN Blank = Width; Blank > Width / 2; Blank--) {
        if (Text[Blank] == u' ') {
          Take = Blank;
          break;
        }
      }
    }
    Rows[Count++] = {Text, Take};
    Text += Take;
    Left -= Take;
    while (Left != 0 && *Text == u' ') {
      Text++;
      Left--;
    }
  }
  return Count;
}

// The text rows of a list of lines wrapped to Width.
UINTN WrappedRows(DialogLine **Lines, UINTN LineCount, UINTN Width) {
  UINTN Rows = 0;
  Segment Pieces[MAX_WRAPPED_ROWS];
  for (UINTN Index = 0; Index < LineCount; Index++) {
    Rows += Wrap(LineText(Lines, Index), Width, Pieces, MAX_WRAPPED_ROWS);
  }
  return Rows;
}

// Draws the lines from *Row on, stopping at Last; *Row ends below them.
VOID DrawLines(const Console &Screen, const Box &Placed, DialogLine **Lines, UINTN LineCount, UINTN *Row, UINTN Last) {
  Segment Pieces[MAX_WRAPPED_ROWS];
  for (UINTN Index = 0; Index < LineCount; Index++) {
    UINTN Count = Wrap(LineText(Lines, Index), InnerOf(Placed), Pieces, MAX_WRAPPED_ROWS);
    for (UINTN Piece = 0; Piece < Count && *Row < Last; Piece++, (*Row)++) {
      Put(Screen, Placed.Left + 1 + PADDING, *Row, BOX_ATTR, Pieces[Piece].Start, Pieces[Piece].Length);
    }
  }
}

// ----- questions

struct Question {
  const CHAR16 *Title;
  DialogLine **Lines;
  DialogOption **Options;
  UINT16 DefaultIndex;
  BOOLEAN Buttons; // one row of buttons (the button box) rather than a column of options
  BOOLEAN TimerEnabled;
  UINT16 TimeoutSeconds;
};

const CHAR16 *OptionText(const Question &Asked, UINTN Index) {
  return Asked.Options[Index]->Text != nullptr ? Asked.Options[Index]->Text : u"";
}

// Width of the options: a column of options is as wide as its longest one with room for the
// markers of the highlighted one; a row of buttons is every button in its brackets with two
// blanks between them.
UINTN OptionsWidth(const Question &Asked, UINTN OptionCount) {
  UINTN Width = 0;
  for (UINTN Index = 0; Index < OptionCount; Index++) {
    UINTN Own = TextLength(OptionText(Asked, Index)) + 4;
    Width = Asked.Buttons ? Width + Own + (Index != 0 ? 2 : 0) : Max(Width, Own + 4);
  }
  return Width;
}

// One option, its text centred in Width columns. The highlighted one is a bar between two
// pointers; the others are plain in a column and bracketed in a row of buttons.
VOID DrawOption(const Console &Screen, UINTN Column, UINTN Row, UINTN Width, const CHAR16 *Text, BOOLEAN Selected,
                BOOLEAN Button) {
  const UINTN Attribute = Selected ? SELECTED_ATTR : OPTION_ATTR;
  const UINTN Length = Min(TextLength(Text), Width - 4);
  PutRun(Screen, Column, Row, Selected ? SELECTED_ATTR : BOX_ATTR, u' ', Width);
  if (Selected || Button) {
    const CHAR16 Open[] = {Selected ? GEOMETRICSHAPE_RIGHT_TRIANGLE : u'[', 0};
    const CHAR16 Close[] = {Selected ? GEOMETRICSHAPE_LEFT_TRIANGLE : u']', 0};
    Put(Screen, Column, Row, Attribute, Open, 1);
    Put(Screen, Column + Width - 1, Row, Attribute, Close, 1);
  }
  Put(Screen, Column + (Width - Length) / 2, Row, Attribute, Text, Length);
}

VOID DrawQuestion(const Question &Asked, UINTN LineCount, UINTN OptionCount, UINTN Chosen) {
  Console Screen;
  if (!OpenConsole(&Screen)) {
    return;
  }
  ClearToBackground(Screen);
  const UINTN Widest = Screen.Columns - 4 - 2 * PADDING - 2;
  UINTN Inner = Max(MIN_INNER, TextLength(Asked.Title) + 8);
  for (UINTN Index = 0; Index < LineCount; Index++) {
    Inner = Max(Inner, TextLength(LineText(Asked.Lines, Index)));
  }
  Inner = Min(Max(Inner, OptionsWidth(Asked, OptionCount)), Widest);
  const UINTN OptionRows = Asked.Buttons ? 1 : OptionCount;
  const BOOLEAN Timer = Asked.TimerEnabled && Asked.TimeoutSeconds != 0;
  const UINTN Body = 1 + WrappedRows(Asked.Lines, LineCount, Inner) + 1 + OptionRows + 1 + (Timer ? 2 : 0);
  const Box Placed = PlaceBox(Screen, Inner, Body);
  DrawFrame(Screen, Placed, Asked.Title,
            Asked.Buttons ? u"\u2190\u2192 Move   Enter Select   Esc Cancel"
                          : u"\u2191\u2193 Move   Enter Select   Esc Cancel");

  const UINTN Last = Placed.Top + Placed.Height - 1;
  const UINTN Reserved = OptionRows + 1 + (Timer ? 2 : 0);
  UINTN Row = Placed.Top + 2;
  DrawLines(Screen, Placed, Asked.Lines, LineCount, &Row, Last > Reserved + 1 ? Last - Reserved - 1 : Row);
  Row = Last - Reserved;
  const UINTN InnerLeft = Placed.Left + 1 + PADDING;
  if (Asked.Buttons) {
    const UINTN Width = Min(OptionsWidth(Asked, OptionCount), InnerOf(Placed));
    UINTN Column = InnerLeft + (InnerOf(Placed) - Width) / 2;
    for (UINTN Index = 0; Index < OptionCount; Index++) {
      const UINTN Own = TextLength(OptionText(Asked, Index)) + 4;
      DrawOption(Screen, Column, Row, Own, OptionText(Asked, Index), Index == Chosen, TRUE);
      Column += Own + 2;
    }
    Row++;
  } else {
    const UINTN Width = Min(OptionsWidth(Asked, OptionCount), InnerOf(Placed));
    const UINTN Column = InnerLeft + (InnerOf(Placed) - Width) / 2;
    for (UINTN Index = 0; Index < OptionCount && Row < Last; Index++, Row++) {
      DrawOption(Screen, Column, Row, Width, OptionText(Asked, Index), Index == Chosen, FALSE);
    }
  }
  if (Timer) {
    CHAR16 Note[80];
    UnicodeSPrint(Note, sizeof(Note), u"The highlighted choice is taken in %u seconds",
                  static_cast<UINT32>(Asked.TimeoutSeconds));
    const UINTN Length = TextLength(Note);
    Put(Screen, InnerLeft + (InnerOf(Placed) - Min(Length, InnerOf(Placed))) / 2, Row + 1, NOTE_ATTR, Note, Length);
  }
}

// ----- progress

VOID DrawBar(const Console &Screen, UINTN Column, UINTN Row, UINTN Width, UINT8 Percent) {
  CHAR16 Label[8];
  UnicodeSPrint(Label, sizeof(Label), u"%3u%%", static_cast<UINT32>(Percent));
  const UINTN Cells = Width - 5;
  const UINTN Done = Cells * Percent / 100;
  PutRun(Screen, Column, Row, BAR_DONE_ATTR, BLOCKELEMENT_FULL_BLOCK, Done);
  PutRun(Screen, Column + Done, Row, BAR_LEFT_ATTR, BLOCKELEMENT_LIGHT_SHADE, Cells - Done);
  Put(Screen, Column + Cells + 1, Row, BOX_ATTR, Label, 4);
}

VOID DrawProgress(const CHAR16 *Title, DialogLine **Lines, UINTN LineCount, ProgressItem **Items, UINTN ItemCount) {
  Console Screen;
  if (!OpenConsole(&Screen)) {
    return;
  }
  const UINTN Inner = Min(PROGRESS_INNER, Screen.Columns - 4 - 2 * PADDING - 2);
  UINTN ItemRows = 0;
  for (UINTN Index = 0; Index < ItemCount; Index++) {
    ItemRows += TextLength(Items[Index]->Label) != 0 ? 2 : 1;
  }
  const UINTN Body = 1 + WrappedRows(Lines, LineCount, Inner) + 1 + ItemRows + 1;
  const Box Placed = PlaceBox(Screen, Inner, Body);
  if (Placed.Height != mState.ProgressHeight) {
    ClearToBackground(Screen);
    mState.ProgressHeight = Placed.Height;
  }
  DrawFrame(Screen, Placed, Title, nullptr);
  const UINTN Last = Placed.Top + Placed.Height - 1;
  UINTN Row = Placed.Top + 2;
  DrawLines(Screen, Placed, Lines, LineCount, &Row, Last > ItemRows + 2 ? Last - ItemRows - 2 : Row);
  Row = Last - ItemRows - 1;
  const UINTN InnerLeft = Placed.Left + 1 + PADDING;
  for (UINTN Index = 0; Index < ItemCount && Row < Last; Index++) {
    if (TextLength(Items[Index]->Label) != 0) {
      Put(Screen, InnerLeft, Row++, BOX_ATTR, Items[Index]->Label, InnerOf(Placed));
    }
    DrawBar(Screen, InnerLeft, Row++, InnerOf(Placed), Min<UINT8>(Items[Index]->Percent, 100));
  }
}

// ----- pictures and answers

VOID DiscardKeys() {
  if (gST->ConIn == nullptr) {
    return;
  }
  EFI_INPUT_KEY Key;
  for (UINTN Count = 0; Count < 64 && !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key)); Count++) {
  }
}

BOOLEAN WaitForKey(UINTN Seconds) {
  if (gST->ConIn == nullptr) {
    return FALSE;
  }
  constexpr UINTN POLL_MICROSECONDS = 50000;
  for (UINTN Poll = 0; Poll < Seconds * (1000000 / POLL_MICROSECONDS); Poll++) {
    EFI_INPUT_KEY Key;
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      return TRUE;
    }
    (VOID) gBS->Stall(POLL_MICROSECONDS);
  }
  return FALSE;
}

// The screen is on the framebuffer: tell run-ovmf, and wait for its key, which comes once the
// picture is taken.
VOID TakePicture(const CHAR16 *Name) {
  if (Name == nullptr) {
    return;
  }
  DiscardKeys();
  PrintSerialLine(u"SCREENSHOT %s ready", Name);
  if (!WaitForKey(SCREENSHOT_WAIT_SECONDS)) {
    PrintSerialLine(u"SCREENSHOT %s not taken", Name);
  }
}

// A new screen begins: its picture's name, or null.
const CHAR16 *NextScreenPicture() {
  const UINTN Screen = mState.Screens++;
  return mState.Script != nullptr && Screen < mState.Script->Pictures.size() ? mState.Script->Pictures[Screen]
                                                                             : nullptr;
}

DialogAnswer NextAnswer(UINT16 DefaultIndex) {
  const UINTN Asked = mState.Questions++;
  if (mState.Script != nullptr && Asked < mState.Script->Answers.size()) {
    return mState.Script->Answers[Asked];
  }
  return {DialogAnswerKind::Choose, DefaultIndex};
}

// The button box is the run's failure screen: its line carries the status the run recorded just
// before, so the log says which result the user was shown.
VOID PrintButtonBoxLine(const Question &Asked, UINTN LineCount) {
  UINT32 Status = 0;
  UINTN Size = sizeof(Status);
  if (EFI_ERROR(
          gRT->GetVariable(OS_RECOVERY_STATUS_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, nullptr, &Size, &Status))) {
    Status = 0xFFFFFFFF;
  }
  LineBuilder First = {};
  First.Add(LineCount != 0 ? LineText(Asked.Lines, 0) : u"");
  PrintSerialLine(u"SCREEN %s status=0x%08x | %s", OrNone(Asked.Title), Status, First.Text);
}

VOID PrintChoiceBoxLine(const Question &Asked, UINTN LineCount, UINTN OptionCount) {
  LineBuilder Line = {};
  Line.Add(OrNone(Asked.Title));
  Line.Add(u" | ");
  Line.Add(LineCount != 0 ? LineText(Asked.Lines, 0) : u"");
  Line.Add(u" | ");
  for (UINTN Index = 0; Index < OptionCount; Index++) {
    Line.Add(Index != 0 ? u" / " : u"");
    Line.Add(OptionText(Asked, Index));
  }
  PrintSerialLine(u"SCREEN %s", Line.Text);
}

EFI_STATUS Ask(const Question &Asked, UINT64 *Selection) {
  const UINTN OptionCount = CountRecords(Asked.Options, MAX_OPTIONS);
  if (Selection == nullptr || OptionCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  mState.InProgress = FALSE;
  const UINTN LineCount = CountRecords(Asked.Lines, MAX_LINES);
  const DialogAnswer Answer = NextAnswer(Asked.DefaultIndex);
  const UINTN Default = Asked.DefaultIndex < OptionCount ? Asked.DefaultIndex : 0;
  const UINTN Chosen = Answer.Kind == DialogAnswerKind::Choose && Answer.Index < OptionCount ? Answer.Index : Default;
  const CHAR16 *Picture = NextScreenPicture();

  DrawQuestion(Asked, LineCount, OptionCount, Chosen);
  if (Asked.Buttons) {
    PrintButtonBoxLine(Asked, LineCount);
  } else {
    PrintChoiceBoxLine(Asked, LineCount, OptionCount);
  }
  TakePicture(Picture);

  EFI_STATUS Status = EFI_SUCCESS;
  LineBuilder What = {};
  switch (Answer.Kind) {
  case DialogAnswerKind::Cancel:
    Status = EFI_ABORTED;
    What.Add(u"Esc");
    break;
  case DialogAnswerKind::TimeOut:
    Status = EFI_TIMEOUT;
    What.Add(u"the timer ran out");
    break;
  case DialogAnswerKind::Choose:
    *Selection = Asked.Options[Chosen]->Value;
    What.Add(u"\"");
    What.Add(OptionText(Asked, Chosen));
    What.Add(u"\"");
    break;
  }
  const CHAR8 *Name = EfiStatusName(Status);
  PrintSerialLine(u"ANSWER %s: %s (%a)", OrNone(Asked.Title), What.Text, Name != nullptr ? Name : "?");
  return Status;
}

EFI_STATUS EFIAPI StandInShowButtonBox(const CHAR16 *Title, const VOID *, DialogLine **Lines, DialogOption **Options,
                                       UINTN, BOOLEAN, BOOLEAN, UINT16 DefaultIndex, UINT64 *Selection,
                                       BOOLEAN TimerEnabled, UINT16 TimeoutSeconds) {
  return Ask({Title, Lines, Options, DefaultIndex, TRUE, TimerEnabled, TimeoutSeconds}, Selection);
}

EFI_STATUS EFIAPI StandInShowChoiceBox(const CHAR16 *Title, const VOID *, DialogLine **Lines, DialogOption **Options,
                                       UINTN, BOOLEAN, BOOLEAN, UINT16 DefaultIndex, UINT64 *Selection,
                                       BOOLEAN TimerEnabled, UINT16 TimeoutSeconds, BOOLEAN) {
  return Ask({Title, Lines, Options, DefaultIndex, FALSE, TimerEnabled, TimeoutSeconds}, Selection);
}

EFI_STATUS EFIAPI StandInShowProgress(const CHAR16 *Title, const VOID *, DialogLine **Lines, ProgressItem **Items) {
  const UINTN LineCount = CountRecords(Lines, MAX_LINES);
  const UINTN ItemCount = CountRecords(Items, MAX_ITEMS);
  const UINT8 Percent = ItemCount != 0 ? Min<UINT8>(Items[0]->Percent, 100) : 0;
  BOOLEAN Print = FALSE;
  if (!mState.InProgress) {
    mState.InProgress = TRUE;
    mState.Picture = NextScreenPicture();
    mState.ProgressHeight = 0;
    Print = TRUE;
  } else {
    // Each file's start and end, not every step between.
    Print = (Percent == 100) != (mState.LastPercent == 100);
  }
  mState.LastPercent = Percent;

  DrawProgress(Title, Lines, LineCount, Items, ItemCount);
  if (Print) {
    LineBuilder Line = {};
    Line.Add(LineCount != 0 ? LineText(Lines, 0) : u"");
    Line.Add(u" | ");
    Line.Add(LineCount != 0 ? LineText(Lines, LineCount - 1) : u"");
    PrintSerialLine(u"SCREEN %s progress %u%% | %s", OrNone(Title), static_cast<UINT32>(Percent), Line.Text);
  }
  if (mState.Picture != nullptr && Percent != 0) {
    TakePicture(mState.Picture);
    mState.Picture = nullptr;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InstallDialogStandIn(const DialogScript *Script) {
  mState = {};
  mState.Script = Script;
  // Installed once per boot; a second call only changes the script.
  DIALOG_PROTOCOL *Installed = LocateService<DIALOG_PROTOCOL>();
  if (Installed == &mDialogs) {
    return EFI_SUCCESS;
  }
  if (Installed != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  mDialogs.ShowProgress = StandInShowProgress;
  mDialogs.ShowButtonBox = StandInShowButtonBox;
  mDialogs.ShowChoiceBox = StandInShowChoiceBox;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &DIALOG_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mDialogs);
}
