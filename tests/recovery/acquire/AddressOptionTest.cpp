// The address text of the download service's options and the checks of a static configuration.
#include <gtest/gtest.h>

#include "RecoveryNetworkFixture.h"

namespace {

// Address is compared only when Status is success; the failing rows leave it empty.
struct TextCase {
  const char *Text;
  EFI_STATUS Status;
  sim::Ip4Address Address;
};

constexpr EFI_STATUS UNPARSABLE = RECOVERY_NETWORK_ADDRESS_UNPARSABLE;

// The prefix length is checked and then dropped: /0 and /32 pass, /33 and a bare slash do not.
// Leading zeros do not mean octal, so 010 reads as 10, yet a sixteen-digit number is refused
// although its value is 10 as well.
const TextCase TEXT_CASES[] = {
    {.Text = "10.1.2.3", .Status = EFI_SUCCESS, .Address = {10, 1, 2, 3}},
    {.Text = "10.1.2.3/24", .Status = EFI_SUCCESS, .Address = {10, 1, 2, 3}},
    {.Text = "0.0.0.0", .Status = EFI_SUCCESS, .Address = {0, 0, 0, 0}},
    {.Text = "255.255.255.255/32", .Status = EFI_SUCCESS, .Address = {255, 255, 255, 255}},
    {.Text = "010.001.002.003/0", .Status = EFI_SUCCESS, .Address = {10, 1, 2, 3}},
    {.Text = "10.1.2", .Status = UNPARSABLE, .Address = {}},
    {.Text = "10.1.2.3x", .Status = UNPARSABLE, .Address = {}},
    {.Text = "10.1.2.3/", .Status = UNPARSABLE, .Address = {}},
    {.Text = "10.1.2.3/33", .Status = UNPARSABLE, .Address = {}},
    {.Text = "10.1.2.3/24/8", .Status = UNPARSABLE, .Address = {}},
    {.Text = "256.1.2.3", .Status = UNPARSABLE, .Address = {}},
    {.Text = "10..2.3", .Status = UNPARSABLE, .Address = {}},
    {.Text = "10.1.2.3.4", .Status = UNPARSABLE, .Address = {}},
    {.Text = " 10.1.2.3", .Status = UNPARSABLE, .Address = {}},
    {.Text = "-1.1.2.3", .Status = UNPARSABLE, .Address = {}},
    {.Text = "", .Status = UNPARSABLE, .Address = {}},
    {.Text = "4294967306.1.2.3", .Status = UNPARSABLE, .Address = {}}, // wraps to 10 in 32 bits
    {.Text = "0000000000000010.1.2.3", .Status = UNPARSABLE, .Address = {}},
};

TEST(AddressOptionText, ReadsFourDecimalsWithAnIgnoredPrefixLengthAndNothingElse) {
  for (const TextCase &Case : TEXT_CASES) {
    // None of the accepted rows starts with 9, so a parser that reports success without writing
    // the address is caught, and a failed read can be seen to have left it alone.
    EFI_IPv4_ADDRESS Address = {{9, 9, 9, 9}};
    EXPECT_EQ(ParseIp4AddressText(Case.Text, &Address), Case.Status) << '"' << Case.Text << '"';
    if (Case.Status == EFI_SUCCESS) {
      // Addr is a plain array, so it is copied into a std::array that can be compared as a whole.
      EXPECT_EQ(sim::Ip4Address(std::to_array(Address.Addr)), Case.Address) << Case.Text;
    } else {
      EXPECT_EQ(Address.Addr[0], 9) << "a failed read leaves the address alone: " << Case.Text;
    }
  }
}

// One configuration and the single status expected for it. Name appears in the failure message,
// since the loop below checks all rows in one test.
struct StaticCase {
  const char *Name;
  sim::Ip4Address Address;
  sim::Ip4Address Mask;
  sim::Ip4Address Gateway;
  EFI_STATUS Status;
};

// The first rows break one rule at a time, and the last three break several to fix which one is
// reported. In "gateway on broadcast" the mask ending 254.0 leaves nine host bits: a gateway
// ending 3.255 has all nine set, while one ending 2.255 would not. In "host parts before the
// subnet" the gateway is both a broadcast address and outside the subnet, and the host part is
// reported. A full mask fails as a mask because it leaves no host bits.
const StaticCase STATIC_CASES[] = {
    {.Name = "usable",
     .Address = {10, 1, 2, 3},
     .Mask = {255, 255, 255, 0},
     .Gateway = {10, 1, 2, 1},
     .Status = EFI_SUCCESS},
    {.Name = "split mask",
     .Address = {10, 1, 2, 3},
     .Mask = {255, 0, 255, 0},
     .Gateway = {10, 1, 2, 1},
     .Status = RECOVERY_NETWORK_MASK_INVALID},
    {.Name = "mask from the bottom",
     .Address = {10, 1, 2, 3},
     .Mask = {0, 255, 255, 255},
     .Gateway = {10, 1, 2, 1},
     .Status = RECOVERY_NETWORK_MASK_INVALID},
    {.Name = "empty mask",
     .Address = {10, 1, 2, 3},
     .Mask = {0, 0, 0, 0},
     .Gateway = {10, 1, 2, 1},
     .Status = RECOVERY_NETWORK_MASK_INVALID},
    {.Name = "full mask",
     .Address = {10, 1, 2, 3},
     .Mask = {255, 255, 255, 255},
     .Gateway = {10, 1, 2, 3},
     .Status = RECOVERY_NETWORK_MASK_INVALID},
    {.Name = "network address",
     .Address = {10, 1, 2, 0},
     .Mask = {255, 255, 255, 0},
     .Gateway = {10, 1, 2, 1},
     .Status = RECOVERY_NETWORK_ADDRESS_HOST_PART_INVALID},
    {.Name = "broadcast address",
     .Address = {10, 1, 2, 255},
     .Mask = {255, 255, 255, 0},
     .Gateway = {10, 1, 2, 1},
     .Status = RECOVERY_NETWORK_ADDRESS_HOST_PART_INVALID},
    {.Name = "gateway on the network address",
     .Address = {10, 1, 2, 3},
     .Mask = {255, 255, 255, 0},
     .Gateway = {10, 1, 2, 0},
     .Status = RECOVERY_NETWORK_GATEWAY_HOST_PART_INVALID},
    {.Name = "gateway on broadcast",
     .Address = {10, 1, 2, 3},
     .Mask = {255, 255, 254, 0},
     .Gateway = {10, 1, 3, 255},
     .Status = RECOVERY_NETWORK_GATEWAY_HOST_PART_INVALID},
    {.Name = "gateway in another subnet",
     .Address = {10, 1, 2, 3},
     .Mask = {255, 255, 255, 0},
     .Gateway = {10, 1, 3, 1},
     .Status = RECOVERY_NETWORK_GATEWAY_OUTSIDE_SUBNET},
    {.Name = "mask is checked first",
     .Address = {10, 1, 2, 0},
     .Mask = {255, 0, 255, 0},
     .Gateway = {10, 9, 2, 0},
     .Status = RECOVERY_NETWORK_MASK_INVALID},
    {.Name = "address before gateway",
     .Address = {10, 1, 2, 255},
     .Mask = {255, 255, 255, 0},
     .Gateway = {10, 1, 3, 0},
     .Status = RECOVERY_NETWORK_ADDRESS_HOST_PART_INVALID},
    {.Name = "host parts before the subnet",
     .Address = {10, 1, 2, 3},
     .Mask = {255, 255, 255, 0},
     .Gateway = {10, 1, 3, 255},
     .Status = RECOVERY_NETWORK_GATEWAY_HOST_PART_INVALID},
};

// Copies the four bytes in order, so no byte swapping is involved.
EFI_IPv4_ADDRESS Efi(const sim::Ip4Address &Value) { return {{Value[0], Value[1], Value[2], Value[3]}}; }

TEST(StaticAddressCheck, MaskThenAddressThenGatewayThenSubnet) {
  for (const StaticCase &Case : STATIC_CASES) {
    // CheckStaticAddress returns one status, so a row with several faults shows which check comes
    // first. EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(CheckStaticAddress(Efi(Case.Address), Efi(Case.Mask), Efi(Case.Gateway)), Case.Status) << Case.Name;
  }
}

using AddressOptionTest = RecoveryNetworkTest;

TEST_F(AddressOptionTest, AnOptionThatIsNotSetReadsAsNoAddress) {
  RECOVERY_DOWNLOAD_PROTOCOL *Service = RecoveryDownloadStandInInterface();
  // Starts from a non-zero address, so the zero expected below must have been written by the call.
  // An unset option is thus success with an all-zero address, not an error and not an untouched
  // output.
  EFI_IPv4_ADDRESS Address = {{1, 2, 3, 4}};
  EXPECT_EQ(ReadAddressOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, &Address), EFI_SUCCESS);
  // Compares the four bytes in one read; an array of bytes promises no alignment for a 32-bit
  // access.
  EXPECT_EQ(ReadUnaligned32(&Address), 0u);

  // The option's text follows the same rules as the table above: the prefix length is accepted and
  // ignored, so the address still ends in 1.
  SetTextOption(RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, "192.168.0.1/16");
  ASSERT_EQ(ReadAddressOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address.Addr[0], 192);
  EXPECT_EQ(Address.Addr[3], 1);
  // A single trailing blank is enough to make the text unparsable, and the read passes that status
  // on instead of treating the option as not set.
  SetTextOption(RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, "192.168.0.1 ");
  EXPECT_EQ(ReadAddressOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, &Address), UNPARSABLE);
}

} // namespace
