// The OVMF scenarios' dialog stand-in against the simulator, with a console of cells in front of
// it, so that a test reads the screen as a user sees it: what each question returns for each kind
// of answer in the script, where the title, lines and options are drawn and which one is
// highlighted, the progress bar, the serial lines (on the serial console, never on the screen),
// and the bounded wait for a picture.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/runner/DialogStandIn.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/DialogServices.h"
#include "platform/uefi/ConsoleText.h"
#include "platform/uefi/DevicePath.h"
#include "recovery/core/RecoveryVariables.h"
#include "support/SimulatorTest.h"

namespace {

// The size of the simulated screen. QueryMode reports the same numbers that size the cell arrays,
// so a box laid out from the reported size fits the grid exactly.
constexpr UINTN COLUMNS = 80;
constexpr UINTN ROWS = 25;
constexpr UINT8 HIGHLIGHT = 0x1F; // white on blue

// A text console of cells: each character lands in its cell with the attribute it was written
// with. A write past the bottom-right cell is a scroll, which would move the whole picture.
struct GridConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out; // first, so that This is the console
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  // The rows hold no terminating zero and start as zeros, not blanks, until ClearScreen fills
  // them. Read them through RowText, which passes the length.
  CHAR16 Cells[ROWS][COLUMNS];
  UINT8 Attributes[ROWS][COLUMNS];
  bool Scrolled;

  // The cast holds as long as Out stays the first member, since the address of Out is then the
  // address of the whole console.
  static GridConsole &Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return *reinterpret_cast<GridConsole *>(This); }
  // Follows a terminal's cursor rules one character at a time. A carriage return goes to column 0
  // of the same row, a line feed goes one row down in the same column, and a printed character
  // moves one cell right. Text that means to start a new line therefore needs both control
  // characters.
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *Text) {
    GridConsole &Grid = Of(This);
    for (; *Text != 0; Text++) {
      if (*Text == u'\r') {
        Grid.Mode.CursorColumn = 0;
        continue;
      }
      if (*Text != u'\n') {
        Grid.Cells[Grid.Mode.CursorRow][Grid.Mode.CursorColumn] = *Text;
        Grid.Attributes[Grid.Mode.CursorRow][Grid.Mode.CursorColumn] = static_cast<UINT8>(Grid.Mode.Attribute);
      }
      // For a line feed the left side is already true, so the column is not advanced. For a
      // printed character the column moves first, and 80 means the row is full: 80 characters from
      // row 3, column 0 leave the cursor at row 4, column 0.
      if (*Text == u'\n' || ++Grid.Mode.CursorColumn == static_cast<INT32>(COLUMNS)) {
        Grid.Mode.CursorColumn = *Text == u'\n' ? Grid.Mode.CursorColumn : 0;
        // Filling the last cell, row 24 and column 79, already counts as a scroll, and so does a
        // line feed on row 24. The cells are not moved up. The cursor is held on the last row so
        // that later writes stay inside the arrays.
        if (++Grid.Mode.CursorRow == static_cast<INT32>(ROWS)) {
          Grid.Scrolled = true;
          Grid.Mode.CursorRow = ROWS - 1;
        }
      }
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns, UINTN *Rows) {
    // Mode 0 is the one mode this console has. For another mode the outputs are left untouched.
    if (Mode != 0) {
      return EFI_UNSUPPORTED;
    }
    *Columns = COLUMNS;
    *Rows = ROWS;
    return EFI_SUCCESS;
  }
  // Changes no cell by itself: the attribute is picked up by later characters and by the next
  // ClearScreen.
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
    Of(This).Mode.Attribute = static_cast<INT32>(Attribute);
    return EFI_SUCCESS;
  }
  // Blanks take the current attribute, so the background colour must be set before the call.
  // Scrolled is deliberately not reset here: a scroll in an earlier drawing still shows when a
  // test checks it at the end.
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
    GridConsole &Grid = Of(This);
    for (UINTN Row = 0; Row < ROWS; Row++) {
      for (UINTN Column = 0; Column < COLUMNS; Column++) {
        Grid.Cells[Row][Column] = u' ';
        Grid.Attributes[Row][Column] = static_cast<UINT8>(Grid.Mode.Attribute);
      }
    }
    Grid.Mode.CursorColumn = Grid.Mode.CursorRow = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
    // A position off the screen is refused and the cursor stays where it was, which keeps
    // OutputString's indexes in range.
    if (Column >= COLUMNS || Row >= ROWS) {
      return EFI_UNSUPPORTED;
    }
    Of(This).Mode.CursorColumn = static_cast<INT32>(Column);
    Of(This).Mode.CursorRow = static_cast<INT32>(Row);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
    Of(This).Mode.CursorVisible = Visible;
    return EFI_SUCCESS;
  }

  // Members of Out that are not assigned here, such as Reset and SetMode, stay null and must not
  // be called. Out.Mode points into this same object, so a copied console would still report the
  // mode of the one it was copied from.
  GridConsole() : Out{}, Mode{}, Cells{}, Attributes{}, Scrolled(false) {
    Out.OutputString = OutputString;
    Out.QueryMode = QueryMode;
    Out.SetAttribute = SetAttribute;
    Out.ClearScreen = ClearScreen;
    Out.SetCursorPosition = SetCursorPosition;
    Out.EnableCursor = EnableCursor;
    Out.Mode = &Mode;
  }

  // The explicit length makes the result 80 characters long, trailing blanks included, so an index
  // into it is a screen column.
  std::u16string RowText(UINTN Row) const { return std::u16string(Cells[Row], COLUMNS); }
  // The first cell of Text on the screen; false when it is not there.
  bool Find(const std::u16string &Text, UINTN *Row, UINTN *Column) const {
    // Rows are searched from the top and one at a time, so the topmost match wins and text that
    // wraps onto a second row is not found. Row and Column are written only on a match.
    for (UINTN Candidate = 0; Candidate < ROWS; Candidate++) {
      size_t At = RowText(Candidate).find(Text);
      if (At != std::u16string::npos) {
        *Row = Candidate;
        *Column = At;
        return true;
      }
    }
    return false;
  }
};

// The serial terminal: a text output on a device path through a UART, which keeps what it gets.
struct SerialConsole {
  // First for the same reason as in GridConsole: OutputString casts This back to the whole struct.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  std::u16string Text;

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
    reinterpret_cast<SerialConsole *>(This)->Text += String;
    return EFI_SUCCESS;
  }
  // Accepted and dropped, so that Text holds nothing but what was printed.
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_SUCCESS; }

  SerialConsole() : Out{}, Mode{} {
    Out.OutputString = OutputString;
    Out.SetAttribute = SetAttribute;
    Out.Mode = &Mode;
  }
  // Splits Text at each carriage return and line feed pair. What follows the last pair is an
  // unfinished line and is left out: "a", pair, "b", pair, "c" gives "a" and "b".
  std::vector<std::u16string> Lines() const {
    std::vector<std::u16string> Found;
    for (size_t Start = 0, End; (End = Text.find(u"\r\n", Start)) != std::u16string::npos; Start = End + 2) {
      Found.push_back(Text.substr(Start, End - Start));
    }
    return Found;
  }
};

#pragma pack(push, 1)
// A UART node followed directly by the end node. Packing keeps the end node at offset 19, right
// after the 4 header bytes and 15 settings bytes, where a walker that adds the node's length will
// look for it.
struct UartPath {
  EFI_DEVICE_PATH_PROTOCOL Uart;
  UINT8 Settings[15];
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The keyboard: no key until KeyAfter reads have found none (run-ovmf's key comes once the picture
// is taken); every read is counted.
struct Keyboard {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In;
  // The largest value, which no test reaches by counting, so by default no key ever comes.
  UINTN KeyAfter = ~UINTN(0);
  UINTN Reads = 0;

  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
    Keyboard &Keys = *reinterpret_cast<Keyboard *>(This);
    // The count before this read is compared, so KeyAfter = 70 gives 70 empty reads, Esc on the
    // 71st, and nothing again afterwards. The key comes once; code that reads and discards it will
    // not see it a second time.
    if (Keys.Reads++ != Keys.KeyAfter) {
      return EFI_NOT_READY;
    }
    *Key = {SCAN_ESC, 0};
    return EFI_SUCCESS;
  }
  Keyboard() : In{} { In.ReadKeyStroke = ReadKeyStroke; }
};

// One box's records as the driver builds them.
struct Records {
  // Each level points into the one before: the lists into Lines and Options, and those into the
  // strings here. The strings must not change once the constructor has run, and a copy of a
  // Records would point into the original.
  std::vector<std::u16string> LineTexts, OptionTexts;
  std::vector<DialogLine> Lines;
  std::vector<DialogOption> Options;
  std::vector<DialogLine *> LineList;
  std::vector<DialogOption *> OptionList;

  Records(std::vector<std::u16string> TheLines, std::vector<std::u16string> TheOptions, std::vector<UINT64> Values = {})
      : LineTexts(std::move(TheLines)), OptionTexts(std::move(TheOptions)) {
    for (const std::u16string &Text : LineTexts) {
      Lines.push_back({0, 0, Text.c_str()});
    }
    for (size_t Index = 0; Index < OptionTexts.size(); Index++) {
      // Options without a given value get 10, 11, 12 and so on, so a returned value cannot be
      // mistaken for the option's index.
      Options.push_back({OptionTexts[Index].c_str(), Index < Values.size() ? Values[Index] : 10 + Index});
    }
    // The addresses are taken in a second pass, once Lines is complete: growing the vector in the
    // first loop could move its elements and leave earlier pointers dangling.
    for (DialogLine &Line : Lines) {
      LineList.push_back(&Line);
    }
    LineList.push_back(nullptr);
    for (DialogOption &Option : Options) {
      OptionList.push_back(&Option);
    }
    // The lists end with a null pointer instead of carrying a count. A box without options is thus
    // a list holding just this null.
    OptionList.push_back(nullptr);
  }
};

// Puts the cell console and the keyboard in the system table and the serial terminal on a handle
// of its own. What reaches the screen and what reaches the serial line can then be checked apart
// from each other.
class DialogStandInTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    SavedOut = gST->ConOut;
    SavedIn = gST->ConIn;
    gST->ConOut = &Grid.Out;
    gST->ConIn = &Keys.In;
    // The length is two bytes, low byte first: 4 for the header plus 15 for the settings gives 19
    // and 0.
    Path.Uart = {MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(Path.Uart) + sizeof(Path.Settings), 0}};
    Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(Path.End), 0}};
    ASSERT_EQ(gBS->InstallProtocolInterface(&SerialHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Path),
              EFI_SUCCESS);
    // The first call got a null handle and created one; this call adds the text output to that
    // same handle. The device path beside it is what marks this output as serial.
    ASSERT_EQ(gBS->InstallProtocolInterface(&SerialHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                            &Serial.Out),
              EFI_SUCCESS);
  }
  // Grid and Keys die with the fixture, so the system table gets its own consoles back before the
  // base class tears down.
  void TearDown() override {
    gST->ConOut = SavedOut;
    gST->ConIn = SavedIn;
    SimulatorTest::TearDown();
  }

  // May be called again within one test: the tests expect success, the same interface, and the new
  // script read from its first answer.
  DIALOG_PROTOCOL *Install(const DialogScript *Script) {
    EXPECT_EQ(InstallDialogStandIn(Script), EFI_SUCCESS);
    return LocateService<DIALOG_PROTOCOL>();
  }
  // Default is an index into the options, counted from 0, while Selection receives the chosen
  // option's value. The casts only satisfy the interface's parameter types.
  EFI_STATUS Choice(DIALOG_PROTOCOL *Dialog, const Records &Box, UINT16 Default, UINT64 *Selection,
                    BOOLEAN Timer = FALSE, UINT16 Seconds = 0) {
    return Dialog->ShowChoiceBox(u"Title", nullptr, const_cast<DialogLine **>(Box.LineList.data()),
                                 const_cast<DialogOption **>(Box.OptionList.data()), 0, TRUE, FALSE, Default, Selection,
                                 Timer, Seconds, FALSE);
  }
  EFI_STATUS Progress(DIALOG_PROTOCOL *Dialog, const Records &Box, UINT8 Percent) {
    // The item lives on this stack frame and is valid just for the length of the call.
    ProgressItem Item = {0, u"", Percent};
    ProgressItem *Items[] = {&Item, nullptr};
    return Dialog->ShowProgress(u"Title", nullptr, const_cast<DialogLine **>(Box.LineList.data()), Items);
  }
  UINTN CountSerial(const std::u16string &Prefix) const {
    UINTN Count = 0;
    for (const std::u16string &Line : Serial.Lines()) {
      // Searching backwards from position 0 can match only at the start, so this is a test for a
      // leading Prefix. Whatever follows the prefix on the line is not checked.
      Count += Line.rfind(Prefix, 0) == 0 ? 1 : 0;
    }
    return Count;
  }

  GridConsole Grid;
  SerialConsole Serial;
  Keyboard Keys;
  UartPath Path = {};
  EFI_HANDLE SerialHandle = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *SavedOut = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *SavedIn = nullptr;
};

struct AnswerCase {
  const char *Name;
  std::vector<DialogAnswer> Script;
  bool Buttons;
  EFI_STATUS Status;
  UINT64 Selection; // the preset is 99
  std::u16string AnswerLine;
};

TEST_F(DialogStandInTest, EachKindOfAnswerReturnsWhatTheDriverReadsAndSaysSoOnTheSerialLine) {
  const AnswerCase Cases[] = {
      {.Name = "the second option",
       .Script = {{DialogAnswerKind::Choose, 1}},
       .Buttons = false,
       .Status = EFI_SUCCESS,
       .Selection = 11,
       .AnswerLine = u"RUNNER ANSWER Title: \"Bravo\" (EFI_SUCCESS)"},
      {.Name = "Esc",
       .Script = {{DialogAnswerKind::Cancel, 0}},
       .Buttons = false,
       .Status = EFI_ABORTED,
       .Selection = 99,
       .AnswerLine = u"RUNNER ANSWER Title: Esc (EFI_ABORTED)"},
      {.Name = "the timer",
       .Script = {{DialogAnswerKind::TimeOut, 0}},
       .Buttons = false,
       .Status = EFI_TIMEOUT,
       .Selection = 99,
       .AnswerLine = u"RUNNER ANSWER Title: the timer ran out (EFI_TIMEOUT)"},
      {.Name = "an option the box lacks",
       .Script = {{DialogAnswerKind::Choose, 7}},
       .Buttons = false,
       .Status = EFI_SUCCESS,
       .Selection = 12,
       .AnswerLine = u"RUNNER ANSWER Title: \"Charlie\" (EFI_SUCCESS)"},
      {.Name = "beyond the script",
       .Script = {},
       .Buttons = false,
       .Status = EFI_SUCCESS,
       .Selection = 12,
       .AnswerLine = u"RUNNER ANSWER Title: \"Charlie\" (EFI_SUCCESS)"},
      {.Name = "a button",
       .Script = {{DialogAnswerKind::Choose, 1}},
       .Buttons = true,
       .Status = EFI_SUCCESS,
       .Selection = 11,
       .AnswerLine = u"RUNNER ANSWER Title: \"Bravo\" (EFI_SUCCESS)"},
  };
  for (const AnswerCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Cleared for each case, so that the last serial line checked below cannot be left over from
    // the case before.
    Serial.Text.clear();
    // The span refers to the answers held by Case, which outlives the calls. The second member,
    // the pictures, is empty.
    const DialogScript Script = {Span<const DialogAnswer>(Case.Script.data(), Case.Script.size()), {}};
    DIALOG_PROTOCOL *Dialog = Install(&Script);
    ASSERT_NE(Dialog, nullptr);
    Records Box({u"A line"}, {u"Alpha", u"Bravo", u"Charlie"});
    // A value none of the options has. If it is still 99 afterwards, the box wrote no selection,
    // as Esc and the timer require.
    UINT64 Selection = 99;
    // Both boxes get default 2, "Charlie" with value 12. The scripted choice of 1 must give 11,
    // while an index of 7 or an empty script falls back to 12.
    EFI_STATUS Status = Case.Buttons
                            ? Dialog->ShowButtonBox(u"Title", nullptr, Box.LineList.data(), Box.OptionList.data(), 0,
                                                    FALSE, TRUE, 2, &Selection, TRUE, 30)
                            : Choice(Dialog, Box, 2, &Selection);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Selection, Case.Selection);
    ASSERT_FALSE(Serial.Lines().empty());
    EXPECT_EQ(Serial.Lines().back(), Case.AnswerLine);
  }
}

TEST_F(DialogStandInTest, TheAnswersAreTakenInTheOrderOfTheQuestions) {
  const DialogAnswer Answers[] = {{DialogAnswerKind::Choose, 0}, {DialogAnswerKind::Cancel, 0}};
  const DialogScript Script = {Answers, {}};
  DIALOG_PROTOCOL *Dialog = Install(&Script);
  Records Box({u"A line"}, {u"Alpha", u"Bravo"});
  UINT64 Selection = 99;
  // The default is 1, so a result of 10 shows that the scripted answer was used and not the
  // default.
  EXPECT_EQ(Choice(Dialog, Box, 1, &Selection), EFI_SUCCESS);
  EXPECT_EQ(Selection, 10u);
  EXPECT_EQ(Choice(Dialog, Box, 1, &Selection), EFI_ABORTED);
  EXPECT_EQ(Choice(Dialog, Box, 1, &Selection), EFI_SUCCESS); // beyond: the default
  EXPECT_EQ(Selection, 11u);
}

TEST_F(DialogStandInTest, TheBoxShowsTitleLinesAndOptionsWithTheChosenOneHighlighted) {
  const DialogAnswer Answers[] = {{DialogAnswerKind::Choose, 1}};
  const DialogScript Script = {Answers, {}};
  DIALOG_PROTOCOL *Dialog = Install(&Script);
  // Longer than any box: it is wrapped at blanks, every word still on the screen.
  std::u16string Long;
  // Fourteen words of five letters with a blank each make 84 characters, and "lastword" brings it
  // to 92, more than the 80 columns of the screen.
  for (int Word = 0; Word < 14; Word++) {
    Long += u"word" + std::u16string(1, static_cast<CHAR16>(u'a' + Word)) + u" ";
  }
  Long += u"lastword";
  Records Box({u"You have asked to restore.", Long}, {u"Restore from network", u"Restore from local drive", u"Cancel"});
  UINT64 Selection = 0;
  // The default is "Cancel" at index 2 but the script chooses index 1, so the highlight checked
  // below has to follow the answer.
  ASSERT_EQ(Choice(Dialog, Box, 2, &Selection, TRUE, 120), EFI_SUCCESS);

  UINTN Row = 0, Column = 0;
  ASSERT_TRUE(Grid.Find(u" Title ", &Row, &Column));
  EXPECT_NE(Grid.RowText(Row).find(BOXDRAW_DOUBLE_DOWN_RIGHT), std::u16string::npos) << "the title is in the border";
  const UINTN TitleRow = Row;
  ASSERT_TRUE(Grid.Find(u"You have asked to restore.", &Row, &Column));
  EXPECT_GT(Row, TitleRow);
  UINTN First = 0, Last = 0;
  ASSERT_TRUE(Grid.Find(u"worda", &First, &Column));
  ASSERT_TRUE(Grid.Find(u"lastword", &Last, &Column));
  // The last word on a lower row than the first proves that the line was wrapped and not cut.
  EXPECT_GT(Last, First);
  EXPECT_TRUE(Grid.Find(u"120 seconds", &Row, &Column));

  ASSERT_TRUE(Grid.Find(u"Restore from local drive", &Row, &Column));
  EXPECT_EQ(Grid.Attributes[Row][Column], HIGHLIGHT);
  EXPECT_NE(Grid.RowText(Row).find(GEOMETRICSHAPE_RIGHT_TRIANGLE), std::u16string::npos);
  for (const char16_t *Other : {u"Restore from network", u"Cancel"}) {
    ASSERT_TRUE(Grid.Find(Other, &Row, &Column));
    EXPECT_NE(Grid.Attributes[Row][Column], HIGHLIGHT) << "only the chosen option is highlighted";
  }
  EXPECT_FALSE(Grid.Scrolled);
  EXPECT_FALSE(Grid.Find(u"RUNNER", &Row, &Column)) << "the serial lines stay off the screen";
  // The serial line carries the box's first line and then its options; the long second line does
  // not appear between them.
  EXPECT_EQ(CountSerial(u"RUNNER SCREEN Title | You have asked to restore. | Restore from network / Restore from "
                        u"local drive / Cancel"),
            1u);
}

TEST_F(DialogStandInTest, TheButtonBoxLineCarriesTheRecordedStatus) {
  DIALOG_PROTOCOL *Dialog = Install(nullptr);
  UINT32 Recorded = 0x10;
  // The variable is set before the box opens, because its value is expected in the screen line,
  // written as eight hexadecimal digits: 0x10 becomes 0x00000010.
  ASSERT_EQ(gRT->SetVariable(OS_RECOVERY_STATUS_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             sizeof(Recorded), &Recorded),
            EFI_SUCCESS);
  Records Box({u"Execution Status: failed.", u""}, {u"Ok", u"Cancel"}, {0x01, 0x02});
  UINT64 Selection = 0;
  // No script is installed, so the default, index 0, answers with its value 0x01.
  ASSERT_EQ(Dialog->ShowButtonBox(u"Failed", nullptr, Box.LineList.data(), Box.OptionList.data(), 0, FALSE, TRUE, 0,
                                  &Selection, TRUE, 30),
            EFI_SUCCESS);
  EXPECT_EQ(Selection, 0x01u);
  EXPECT_EQ(CountSerial(u"RUNNER SCREEN Failed status=0x00000010 | Execution Status: failed."), 1u);
  UINTN Row = 0, Ok = 0, Cancel = 0;
  ASSERT_TRUE(Grid.Find(u"Ok", &Row, &Ok));
  ASSERT_TRUE(Grid.Find(u"[ Cancel ]", &Row, &Cancel));
  EXPECT_LT(Ok, Cancel) << "the buttons stand in one row, in their order";
  // Row now comes from the search for "Cancel", so the highlight is looked for in Ok's column on
  // Cancel's row.
  EXPECT_EQ(Grid.Attributes[Row][Ok], HIGHLIGHT);
}

TEST_F(DialogStandInTest, TheProgressBoxDrawsItsBarAndPrintsEachFilesStartAndEnd) {
  const CHAR16 *const Pictures[] = {u"progress"};
  const DialogScript Script = {{}, Pictures};
  DIALOG_PROTOCOL *Dialog = Install(&Script);
  // The count must lie beyond the discarded reads, or the key would be thrown away with them and
  // the picture reported as not taken.
  Keys.KeyAfter = 70; // after the keys discarded before the marker, a few polls
  Records Box({u"Loading", u"Please wait", u"Copying \"a\""}, {});
  for (UINT8 Percent : {0, 5, 50}) {
    EXPECT_EQ(Progress(Dialog, Box, Percent), EFI_SUCCESS);
  }
  // Half the bar is filled, half is left.
  UINTN Row = 0, Column = 0;
  ASSERT_TRUE(Grid.Find(u" 50%", &Row, &Column));
  const std::u16string Bar = Grid.RowText(Row);
  const size_t Done = std::count(Bar.begin(), Bar.end(), BLOCKELEMENT_FULL_BLOCK);
  const size_t Left = std::count(Bar.begin(), Bar.end(), BLOCKELEMENT_LIGHT_SHADE);
  EXPECT_GT(Done, 20u);
  // The difference is taken the larger way round because the counts are unsigned. One cell is
  // allowed, as a bar of odd width has no exact half.
  EXPECT_LE(Done > Left ? Done - Left : Left - Done, 1u);
  // The fall from 100 to 5 stands for the next file starting, and 200 for its end. Each of the
  // three prints a screen line, unlike 5 and 50 in the first loop.
  for (UINT8 Percent : {100, 5, 200}) {
    EXPECT_EQ(Progress(Dialog, Box, Percent), EFI_SUCCESS);
  }
  ASSERT_TRUE(Grid.Find(u"100%", &Row, &Column)) << "a percentage above 100 is drawn as 100";

  EXPECT_EQ(CountSerial(u"RUNNER SCREEN Title progress "), 4u); // the first drawing, 100%, 5%, 100%
  EXPECT_EQ(CountSerial(u"RUNNER SCREEN Title progress 0% | Loading | Copying \"a\""), 1u);
  // The picture is taken once, at the first drawing whose bar moved, and the key came.
  EXPECT_EQ(CountSerial(u"RUNNER SCREENSHOT progress ready"), 1u);
  EXPECT_EQ(CountSerial(u"RUNNER SCREENSHOT progress not taken"), 0u);
  EXPECT_FALSE(Grid.Scrolled);
}

TEST_F(DialogStandInTest, APictureWithoutItsKeyWaitsABoundedTimeAndTheQuestionIsStillAnswered) {
  // Pictures are matched to screens by position, and a null entry means that the screen has none.
  const CHAR16 *const Pictures[] = {nullptr, u"second"};
  const DialogScript Script = {{}, Pictures};
  DIALOG_PROTOCOL *Dialog = Install(&Script);
  Records Box({u"A line"}, {u"Alpha", u"Bravo"});
  UINT64 Selection = 0;
  ASSERT_EQ(Choice(Dialog, Box, 0, &Selection), EFI_SUCCESS); // screen 0: no picture
  // A screen without a picture must not touch the keyboard at all.
  EXPECT_EQ(Keys.Reads, 0u);
  ASSERT_EQ(Choice(Dialog, Box, 1, &Selection), EFI_SUCCESS); // screen 1: the picture, no key ever
  EXPECT_EQ(Selection, 11u);
  EXPECT_EQ(CountSerial(u"RUNNER SCREENSHOT second ready"), 1u);
  // Ready is printed before the wait and not taken after it, so a wait that runs out leaves both
  // lines.
  EXPECT_EQ(CountSerial(u"RUNNER SCREENSHOT second not taken"), 1u);
  // The keys discarded before the marker, then twenty polls a second for the wait.
  EXPECT_LE(Keys.Reads, 64u + SCREENSHOT_WAIT_SECONDS * 20 + 1);
  ASSERT_EQ(Choice(Dialog, Box, 1, &Selection), EFI_SUCCESS); // beyond the pictures
  // The prefix matches the two lines of the second screen. A third screen has no entry in the list
  // and must add none.
  EXPECT_EQ(CountSerial(u"RUNNER SCREENSHOT"), 2u);
}

TEST_F(DialogStandInTest, ABoxWithoutOptionsOrSelectionIsRefusedAndUsesNoAnswer) {
  const DialogAnswer Answers[] = {{DialogAnswerKind::Choose, 1}};
  const DialogScript Script = {Answers, {}};
  DIALOG_PROTOCOL *Dialog = Install(&Script);
  Records Empty({u"A line"}, {});
  Records Box({u"A line"}, {u"Alpha", u"Bravo"});
  UINT64 Selection = 0;
  EXPECT_EQ(Choice(Dialog, Empty, 0, &Selection), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Choice(Dialog, Box, 0, nullptr), EFI_INVALID_PARAMETER);
  // The default is 0, which would give 10. Getting 11 shows that the script's single answer was
  // still waiting.
  EXPECT_EQ(Choice(Dialog, Box, 0, &Selection), EFI_SUCCESS);
  EXPECT_EQ(Selection, 11u) << "the refused boxes took no answer";
}

TEST_F(DialogStandInTest, ItIsInstalledOnceAndNotBesideAnotherDialogService) {
  DIALOG_PROTOCOL *First = Install(nullptr);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(Install(nullptr), First);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &DIALOG_PROTOCOL_GUID, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  // LocateHandleBuffer allocates the buffer from pool and leaves it to the caller to free.
  gBS->FreePool(Handles);
}

TEST_F(SimulatorTest, TheDialogStandInStepsAsideForAnotherDialogService) {
  // An empty table is enough, since the test relies on its presence under the GUID and calls
  // nothing through it.
  DIALOG_PROTOCOL Other = {};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &DIALOG_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Other), EFI_SUCCESS);
  EXPECT_EQ(InstallDialogStandIn(nullptr), EFI_ALREADY_STARTED);
}

} // namespace
