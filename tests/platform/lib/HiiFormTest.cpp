// The IFR opcode helpers and the form update between two labels, against the simulated HII
// database holding the setup formset stand-in (form 7 with six pairs of labels).
#include <cstring>
#include <vector>

#include "platform/host/HiiFormReader.h"
#include "platform/lib/HiiForm.h"
#include "platform/lib/HiiString.h"
#include "platform/services/UsbPortControl.h"
#include "platform/standin/SetupFormsetStandIn.h"
#include "support/SimulatorTest.h"

namespace {

class HiiFormTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Sim.Hii.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(InstallSetupFormsetStandIn({TRUE, TRUE}, &Setup), EFI_SUCCESS);
  }
  const sim::HiiPackageList &List() { return *Sim.Hii.Find(Setup); }
  // Registers a list of its own (GUID starting with GuidByte) holding Form, a form package whose
  // first four bytes are its header, filled in here, and the end package.
  EFI_STATUS RegisterFormPackage(const OpcodeBuffer &Form, UINT8 GuidByte, EFI_HII_HANDLE *Handle) {
    std::vector<UINT8> Bytes(20);
    Bytes.insert(Bytes.end(), Form.Data(), Form.Data() + Form.Size());
    UINT32 FormLength = static_cast<UINT32>(Form.Size()) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24);
    std::memcpy(Bytes.data() + 20, &FormLength, 4);
    const UINT8 End[4] = {4, 0, 0, EFI_HII_PACKAGE_END};
    Bytes.insert(Bytes.end(), End, End + 4);
    UINT32 Total = static_cast<UINT32>(Bytes.size());
    std::memcpy(Bytes.data() + 16, &Total, 4);
    Bytes[0] = GuidByte;
    return Sim.Hii.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data()), nullptr, Handle);
  }
  // Start label 0x9519 with one checkbox of Question, and end label 0x951F.
  EFI_STATUS Update(UINT16 Question, UINT16 StartLabel = 0x9519, UINT16 EndLabel = 0x951F, UINT16 Form = 7,
                    const EFI_GUID *Formset = &USB_SETUP_FORMSET_GUID) {
    OpcodeBuffer Start, End, Default;
    HiiCreateGuidLabel(Start, StartLabel);
    HiiCreateGuidLabel(End, EndLabel);
    HiiCreateDefaultOpCode(Default, EFI_HII_DEFAULT_CLASS_STANDARD, 1);
    HiiCreateCheckBoxOpCode(Start, Question, 0x8505, 2, 2, 3, 0, 0, &Default);
    return HiiUpdateForm(Setup, Formset, Form, Start, End);
  }
  EFI_HII_HANDLE Setup = nullptr;
};

TEST_F(HiiFormTest, OpcodesHaveTheirLayouts) {
  OpcodeBuffer Buffer, Default;
  HiiCreateDefaultOpCode(Default, 0, 1);
  ASSERT_NE(HiiCreateCheckBoxOpCode(Buffer, 0x1234, 0x8505, 13, 7, 8, 0, 0, &Default), nullptr);
  ASSERT_NE(HiiCreateGuidLabel(Buffer, 0x951A), nullptr);
  const UINT8 Expected[] = {
      0x06, 0x80 | 14, 7,    0,    8,    0,    0x34, 0x12, 0x05, 0x85, 13,   0,    0,    0, // checkbox with scope
      0x5B, 6,         0,    0,    0x00, 1, // default: standard, 8-bit, 1
      0x29, 2,                              // end of the checkbox's scope
      0x5F, 21,        0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C,
      0x38, 0xAF,      0x48, 0xCE, 0x00, 0x1A, 0x95, // Tiano label 0x951A
  };
  ASSERT_EQ(Buffer.Size(), sizeof(Expected));
  EXPECT_EQ(std::memcmp(Buffer.Data(), Expected, sizeof(Expected)), 0);
}

TEST_F(HiiFormTest, TheBufferGrowsAndStaysFailedOnceThePoolRunsOut) {
  OpcodeBuffer Buffer;
  for (int Label = 0; Label < 100; Label++) { // well past the first capacity
    ASSERT_NE(HiiCreateGuidLabel(Buffer, static_cast<UINT16>(Label)), nullptr);
  }
  EXPECT_EQ(Buffer.Size(), 100u * sizeof(EFI_IFR_GUID_LABEL));
  OpcodeBuffer Starved;
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(HiiCreateEndOpCode(Starved), nullptr);
  EXPECT_EQ(HiiCreateEndOpCode(Starved), nullptr); // no later append succeeds on a failed buffer
  EXPECT_TRUE(Starved.Failed());
  OpcodeBuffer End;
  HiiCreateGuidLabel(End, 0x951F);
  EXPECT_EQ(HiiUpdateForm(Setup, &USB_SETUP_FORMSET_GUID, 7, Starved, End), EFI_INVALID_PARAMETER);
}

TEST_F(HiiFormTest, AnUpdateReplacesWhatLiesBetweenTheLabels) {
  ASSERT_EQ(Update(0x100), EFI_SUCCESS);
  ASSERT_EQ(Update(0x200), EFI_SUCCESS);
  auto Boxes = sim::ReadCheckBoxes(List(), 7);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].QuestionId, 0x200);
  EXPECT_EQ(Boxes[0].AfterLabel, 0x9519);
  EXPECT_EQ(sim::ReadLabels(List(), 7).size(), 12u);
  // The strings of the list are untouched by the form update.
  EXPECT_EQ(sim::ListString(List(), "fr-FR", SETUP_STR_FORM_TITLE), u"Ports USB");
}

TEST_F(HiiFormTest, MissingPlacesAreNotFound) {
  const EFI_GUID Other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(Update(1, 0x9519, 0x951F, 7, &Other), EFI_NOT_FOUND); // another formset
  EXPECT_EQ(Update(1, 0x9519, 0x951F, 8), EFI_NOT_FOUND);         // another form
  EXPECT_EQ(Update(1, 0x1111, 0x951F), EFI_NOT_FOUND);            // no such start label
  EXPECT_EQ(Update(1, 0x9519, 0x2222), EFI_NOT_FOUND);            // no end label after the start
  EXPECT_EQ(Update(1, 0x951F, 0x9519), EFI_NOT_FOUND);            // end label before the start
  EXPECT_TRUE(sim::ReadCheckBoxes(List(), 7).empty());
}

TEST_F(HiiFormTest, AFormPackageThatDoesNotHoldTogetherIsRefused) {
  // A list whose form package has an opcode of length 0: walking it would never end.
  const UINT8 Broken[] = {
      0x11, 0x22, 0x33, 0x44, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 34, 0, 0, 0, // header, length 34
      10,   0,    0,    0x02,                                                        // form package of 10 bytes
      0x0E, 0x00, 0x00, 0x00, 0x00, 0x00,                                            // an opcode of length 0
      4,    0,    0,    0xDF,                                                        // end package
  };
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(Sim.Hii.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Broken), nullptr, &Handle),
            EFI_SUCCESS);
  OpcodeBuffer Start, End;
  HiiCreateGuidLabel(Start, 0x9519);
  HiiCreateGuidLabel(End, 0x951F);
  EXPECT_EQ(HiiUpdateForm(Handle, &USB_SETUP_FORMSET_GUID, 7, Start, End), EFI_VOLUME_CORRUPTED);
}

// Both labels are found before the package goes wrong; the update must still refuse it rather
// than pass a broken package on.
TEST_F(HiiFormTest, APackageBrokenAfterItsLabelsIsRefusedUnchanged) {
  OpcodeBuffer Form;
  const UINT8 PackageHeader[4] = {};
  Form.Append(PackageHeader, sizeof(PackageHeader));
  EFI_IFR_FORM_SET Set = {
      {EFI_IFR_FORM_SET_OP, sizeof(EFI_IFR_FORM_SET) | EFI_IFR_SCOPE_BIT}, USB_SETUP_FORMSET_GUID, 2, 3, 0};
  Form.Append(&Set, sizeof(Set));
  EFI_IFR_FORM FormOp = {{EFI_IFR_FORM_OP, sizeof(EFI_IFR_FORM) | EFI_IFR_SCOPE_BIT}, 7, 4};
  Form.Append(&FormOp, sizeof(FormOp));
  HiiCreateGuidLabel(Form, 0x9519);
  HiiCreateGuidLabel(Form, 0x951F);
  HiiCreateEndOpCode(Form); // the form; the formset's scope is never closed
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(RegisterFormPackage(Form, 0x77, &Handle), EFI_SUCCESS);
  OpcodeBuffer Start, EndLabel;
  HiiCreateGuidLabel(Start, 0x9519);
  HiiCreateEndOpCode(Start);
  HiiCreateGuidLabel(EndLabel, 0x951F);
  EXPECT_EQ(HiiUpdateForm(Handle, &USB_SETUP_FORMSET_GUID, 7, Start, EndLabel), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Sim.Log.Find("HiiUpdatePackageList", ""), -1);
}

// A start label that claims a scope has its END between the two labels: replacing what lies
// between them would leave that scope open and shift every later END by one (the fuzzer found
// it). Such a label is no place to update, and the database is never handed the result.
TEST_F(HiiFormTest, AStartLabelThatOpensAScopeIsNoPlaceToUpdate) {
  OpcodeBuffer Form;
  const UINT8 PackageHeader[4] = {};
  Form.Append(PackageHeader, sizeof(PackageHeader));
  EFI_IFR_FORM_SET Set = {
      {EFI_IFR_FORM_SET_OP, sizeof(EFI_IFR_FORM_SET) | EFI_IFR_SCOPE_BIT}, USB_SETUP_FORMSET_GUID, 2, 3, 0};
  Form.Append(&Set, sizeof(Set));
  EFI_IFR_FORM FormOp = {{EFI_IFR_FORM_OP, sizeof(EFI_IFR_FORM) | EFI_IFR_SCOPE_BIT}, 7, 4};
  Form.Append(&FormOp, sizeof(FormOp));
  UINT8 *StartLabel = HiiCreateGuidLabel(Form, 0x9519);
  ASSERT_NE(StartLabel, nullptr);
  StartLabel[1] |= EFI_IFR_SCOPE_BIT;
  HiiCreateEndOpCode(Form); // closes the start label's scope
  HiiCreateGuidLabel(Form, 0x951F);
  HiiCreateEndOpCode(Form); // the form
  HiiCreateEndOpCode(Form); // the formset
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(RegisterFormPackage(Form, 0x78, &Handle), EFI_SUCCESS);
  OpcodeBuffer Start, EndLabel, Default;
  HiiCreateGuidLabel(Start, 0x9519);
  HiiCreateDefaultOpCode(Default, 0, 1);
  HiiCreateCheckBoxOpCode(Start, 0x9526, 0x8505, 2, 2, 3, 0, 0, &Default);
  HiiCreateGuidLabel(EndLabel, 0x951F);
  EXPECT_EQ(HiiUpdateForm(Handle, &USB_SETUP_FORMSET_GUID, 7, Start, EndLabel), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.Log.Find("HiiUpdatePackageList", ""), -1);
  EXPECT_EQ(Sim.Hii.RemovePackageList(Handle), EFI_SUCCESS);
}

TEST_F(HiiFormTest, SetStringWritesEveryLanguageAndIdZeroMakesOne) {
  EFI_STRING_ID Id = HiiSetString(Setup, 0, u"Port");
  ASSERT_NE(Id, 0);
  EXPECT_EQ(sim::ListString(List(), "en-US", Id), u"Port");
  EXPECT_EQ(sim::ListString(List(), "fr-FR", Id), u"Port");
  EXPECT_EQ(HiiSetString(Setup, Id, u"Anschluss"), Id);
  EXPECT_EQ(sim::ListString(List(), "fr-FR", Id), u"Anschluss");
  EXPECT_EQ(HiiSetString(nullptr, 0, u"x"), 0);
}

} // namespace
