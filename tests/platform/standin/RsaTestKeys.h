// RSA-2048 keys made and used with OpenSSL, the independent side of the crypto tests: OpenSSL signs
// and raises to the public exponent, our code only verifies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace rsatest {

using Block = std::array<uint8_t, 256>; // a 2048-bit value, most significant byte first

// Moduli chosen for where carries and reductions go wrong: the smallest leading byte a 2048-bit
// modulus can have, one just above it, one near the top, and an ordinary key from OpenSSL's own
// generator.
enum class KeyKind { Leading80, Leading81, LeadingFF, Generated };
inline constexpr KeyKind AllKinds[] = {KeyKind::Leading80, KeyKind::Leading81, KeyKind::LeadingFF, KeyKind::Generated};
const char *Name(KeyKind Kind);
inline void PrintTo(KeyKind Kind, std::ostream *Out) { *Out << Name(Kind); }

class TestKey {
public:
  virtual ~TestKey() = default;
  virtual const Block &Modulus() const = 0;
  // RSASSA-PKCS1-v1_5 with SHA-256, by OpenSSL.
  virtual Block Sign(const std::vector<uint8_t> &Message) const = 0;
  // Block^d mod n for a block below n: a signature whose opened block the test chooses.
  virtual Block SignRaw(const Block &Encoded) const = 0;
  // Value^65537 mod n, by OpenSSL's big-number library.
  virtual Block RaiseToPublicExponent(const Block &Value) const = 0;
  // A value below n drawn by OpenSSL.
  virtual Block RandomBelowModulus() const = 0;
};

// Made on first use and kept for the test process, since making a key takes a while.
const TestKey &Key(KeyKind Kind);

std::array<uint8_t, 32> OpenSslSha256(const void *Data, std::size_t Size);

} // namespace rsatest
