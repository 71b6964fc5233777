// Keys with a chosen leading byte come from two primes near the square root of a target modulus;
// OpenSSL's generator never makes the extreme leading bytes often enough to rely on.
#include "RsaTestKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace rsatest {
namespace {

struct BnFree {
  void operator()(BIGNUM *Value) const { BN_free(Value); }
};
struct CtxFree {
  void operator()(BN_CTX *Ctx) const { BN_CTX_free(Ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY *Key) const { EVP_PKEY_free(Key); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Turns a failed OpenSSL call into an exception that carries What as its text. The unique_ptr
// owners in the calling function free their objects as the exception passes.
void Require(bool Ok, const char *What) {
  if (!Ok) {
    throw std::runtime_error(What);
  }
}

Bn NewBn() {
  Bn Value(BN_new());
  Require(Value != nullptr, "BN_new");
  return Value;
}

// BN_bn2binpad fills the front with zeros up to 256 bytes, so the value 1 becomes 255 zero bytes
// and then 0x01. A value too wide for the block gives an error instead of a count, which makes
// Require throw.
Block ToBlock(const BIGNUM *Value) {
  Block Bytes{};
  Require(BN_bn2binpad(Value, Bytes.data(), static_cast<int>(Bytes.size())) == 256, "BN_bn2binpad");
  return Bytes;
}

// Floor of the square root, by Newton's iteration from above.
Bn SquareRoot(const BIGNUM *Value, BN_CTX *Ctx) {
  Bn X = NewBn(), Y = NewBn(), Quotient = NewBn();
  // The iteration has to start above the root. A 2048-bit Value has a root below 2^1024, and this
  // sets bit 1025. Value must be positive: for zero, X would fall to 0 and the division would
  // fail.
  Require(BN_set_bit(X.get(), (BN_num_bits(Value) + 1) / 2 + 1), "BN_set_bit");
  for (;;) {
    Require(BN_div(Quotient.get(), nullptr, Value, X.get(), Ctx), "BN_div");
    Require(BN_add(Y.get(), X.get(), Quotient.get()) && BN_rshift1(Y.get(), Y.get()), "BN_add");
    // Coming from above, the estimates fall until X is the floor of the root, and the first one
    // that does not fall ends the search. For Value 10 X goes 8, 4, 3; the next estimate is 3
    // again, so 3 is returned.
    if (BN_cmp(Y.get(), X.get()) >= 0) {
      return X;
    }
    // Y's old number is overwritten in the next round, so swapping reuses both allocations.
    std::swap(X, Y);
  }
}

// The first prime at or above Start for which 65537 is a usable public exponent.
Bn NextPrime(const BIGNUM *Start, BN_CTX *Ctx) {
  Bn Candidate(BN_dup(Start)), Rest = NewBn();
  Require(Candidate != nullptr, "BN_dup");
  // Starting on an odd number lets the loop step by 2 and skip the even ones. Candidate is a copy,
  // so the caller's Start keeps its value.
  if (!BN_is_odd(Candidate.get())) {
    Require(BN_add_word(Candidate.get(), 1), "BN_add_word");
  }
  // The step sits in the loop header so that the continue below advances the candidate too.
  for (;; Require(BN_add_word(Candidate.get(), 2), "BN_add_word")) {
    if (BN_mod_word(Candidate.get(), 65537) == 1) {
      continue; // 65537 would divide p - 1
    }
    if (BN_check_prime(Candidate.get(), Ctx, nullptr) == 1) {
      return Candidate;
    }
  }
}

// Key_ does the private-key work, while the modulus is held twice: N_ for big-number arithmetic
// and Modulus_ as the bytes handed to tests.
class OpenSslKey : public TestKey {
public:
  explicit OpenSslKey(Pkey Key) : Key_(std::move(Key)) {
    // With a null pointer passed in, OpenSSL allocates the number and the caller owns it. N_ takes
    // it over before the size check, which may throw.
    BIGNUM *N = nullptr;
    Require(EVP_PKEY_get_bn_param(Key_.get(), OSSL_PKEY_PARAM_RSA_N, &N) == 1, "get n");
    N_.reset(N);
    Require(BN_num_bytes(N) == 256, "modulus of 2048 bits");
    Modulus_ = ToBlock(N);
  }

  const Block &Modulus() const override { return Modulus_; }

  Block Sign(const std::vector<uint8_t> &Message) const override {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Require(Ctx != nullptr, "EVP_MD_CTX_new");
    // No padding mode is chosen here, so OpenSSL's default for RSA, PKCS #1 v1.5, applies.
    Require(EVP_DigestSignInit(Ctx.get(), nullptr, EVP_sha256(), nullptr, Key_.get()) == 1, "DigestSignInit");
    Block Signature{};
    // Size goes in as the room in the buffer and comes back as the number of bytes written.
    size_t Size = Signature.size();
    Require(EVP_DigestSign(Ctx.get(), Signature.data(), &Size, Message.data(), Message.size()) == 1, "DigestSign");
    Require(Size == Signature.size(), "signature size");
    return Signature;
  }

  // Without padding the 256 bytes are taken as one number. OpenSSL refuses a number that is not
  // below the modulus, and that ends in an exception.
  Block SignRaw(const Block &Encoded) const override {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> Ctx(EVP_PKEY_CTX_new(Key_.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    Require(Ctx && EVP_PKEY_sign_init(Ctx.get()) == 1, "sign init");
    // The padding belongs to the signing operation, so it can be set only after
    // EVP_PKEY_sign_init.
    Require(EVP_PKEY_CTX_set_rsa_padding(Ctx.get(), RSA_NO_PADDING) == 1, "no padding");
    Block Signature{};
    size_t Size = Signature.size();
    Require(EVP_PKEY_sign(Ctx.get(), Signature.data(), &Size, Encoded.data(), Encoded.size()) == 1, "raw sign");
    Require(Size == Signature.size(), "raw signature size");
    return Signature;
  }

  // Undoes SignRaw: for a block below the modulus, raising SignRaw's result gives the same block
  // back. The exponent is fixed at 65537, so a key made with another one would not fit this class.
  Block RaiseToPublicExponent(const Block &Value) const override {
    BnCtx Ctx(BN_CTX_new());
    Bn Base(BN_bin2bn(Value.data(), static_cast<int>(Value.size()), nullptr)), E = NewBn(), Result = NewBn();
    Require(Ctx && Base && BN_set_word(E.get(), 65537), "BN setup");
    Require(BN_mod_exp(Result.get(), Base.get(), E.get(), N_.get(), Ctx.get()) == 1, "BN_mod_exp");
    return ToBlock(Result.get());
  }

  Block RandomBelowModulus() const override {
    Bn Value = NewBn();
    // The range starts at zero and excludes the modulus itself.
    Require(BN_rand_range(Value.get(), N_.get()) == 1, "BN_rand_range");
    return ToBlock(Value.get());
  }

private:
  Pkey Key_;
  Bn N_;
  Block Modulus_{};
};

// Builds the key from n, e and d alone, without the primes. The builder refers to the numbers
// until OSSL_PARAM_BLD_to_param runs, so they must stay alive and unchanged until then.
Pkey FromComponents(const BIGNUM *N, const BIGNUM *E, const BIGNUM *D) {
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> Builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  Require(Builder != nullptr, "OSSL_PARAM_BLD_new");
  Require(OSSL_PARAM_BLD_push_BN(Builder.get(), OSSL_PKEY_PARAM_RSA_N, N) == 1 &&
              OSSL_PARAM_BLD_push_BN(Builder.get(), OSSL_PKEY_PARAM_RSA_E, E) == 1 &&
              OSSL_PARAM_BLD_push_BN(Builder.get(), OSSL_PKEY_PARAM_RSA_D, D) == 1,
          "push params");
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> Params(OSSL_PARAM_BLD_to_param(Builder.get()),
                                                                 OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> Ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  EVP_PKEY_CTX_free);
  Require(Params && Ctx && EVP_PKEY_fromdata_init(Ctx.get()) == 1, "fromdata init");
  EVP_PKEY *Key = nullptr;
  Require(EVP_PKEY_fromdata(Ctx.get(), &Key, EVP_PKEY_KEYPAIR, Params.get()) == 1, "fromdata");
  return Pkey(Key);
}

// A key whose modulus is close to (Leading + 1/2) * 2^2040, so its leading byte is Leading.
Pkey KeyWithLeadingByte(unsigned Leading) {
  BnCtx Ctx(BN_CTX_new());
  Require(Ctx != nullptr, "BN_CTX_new");
  Bn Target = NewBn(), Spread = NewBn(), Start = NewBn();
  // Doubling keeps the half in whole numbers: (2 * Leading + 1) * 2^2039 equals (Leading + 1/2) *
  // 2^2040. For 0x80 that is 257 * 2^2039, halfway between leading bytes 0x80 and 0x81.
  Require(BN_set_word(Target.get(), 2 * Leading + 1) && BN_lshift(Target.get(), Target.get(), 2039), "target");
  Bn Root = SquareRoot(Target.get(), Ctx.get());
  // p and q a little apart, so the key is not one prime squared; the product still sits well
  // inside the leading byte's range.
  Require(BN_set_bit(Spread.get(), 1000), "spread");
  // With root R and spread S the product is about R^2 - S^2. S^2 is 2^2000, tiny beside the 2^2039
  // of room on either side of the target, and the short steps to the next primes add little more.
  Require(BN_sub(Start.get(), Root.get(), Spread.get()), "BN_sub");
  Bn P = NextPrime(Start.get(), Ctx.get());
  Require(BN_add(Start.get(), Root.get(), Spread.get()), "BN_add");
  Bn Q = NextPrime(Start.get(), Ctx.get());

  Bn N = NewBn(), E = NewBn(), D = NewBn(), Phi = NewBn(), P1(BN_dup(P.get())), Q1(BN_dup(Q.get()));
  Require(BN_mul(N.get(), P.get(), Q.get(), Ctx.get()) && BN_set_word(E.get(), 65537), "n, e");
  Require(BN_sub_word(P1.get(), 1) && BN_sub_word(Q1.get(), 1) && BN_mul(Phi.get(), P1.get(), Q1.get(), Ctx.get()),
          "phi");
  // The inverse exists only when 65537 shares no factor with Phi, which is why NextPrime passes
  // over primes that are 1 modulo 65537.
  Require(BN_mod_inverse(D.get(), E.get(), Phi.get(), Ctx.get()) != nullptr, "d");
  // Confirms the estimate on the real product before a key is built from it.
  Require(ToBlock(N.get())[0] == Leading, "leading byte of the modulus");
  return FromComponents(N.get(), E.get(), D.get());
}

Pkey GeneratedKey() {
  // EVP_RSA_gen uses 65537 as the public exponent, which RaiseToPublicExponent relies on.
  Pkey Key(EVP_RSA_gen(2048));
  Require(Key != nullptr, "EVP_RSA_gen");
  return Key;
}

Pkey MakeKey(KeyKind Kind) {
  switch (Kind) {
  case KeyKind::Leading80:
    return KeyWithLeadingByte(0x80);
  case KeyKind::Leading81:
    return KeyWithLeadingByte(0x81);
  case KeyKind::LeadingFF:
    return KeyWithLeadingByte(0xFF);
  case KeyKind::Generated:
    break;
  }
  return GeneratedKey();
}

} // namespace

const char *Name(KeyKind Kind) {
  switch (Kind) {
  case KeyKind::Leading80:
    return "Leading80";
  case KeyKind::Leading81:
    return "Leading81";
  case KeyKind::LeadingFF:
    return "LeadingFF";
  case KeyKind::Generated:
    break;
  }
  return "Generated";
}

const TestKey &Key(KeyKind Kind) {
  static std::map<KeyKind, std::unique_ptr<OpenSslKey>> Keys;
  // The lookup creates an empty slot for a new kind. If MakeKey throws, the slot stays empty and
  // the next call tries again. A filled slot is not replaced, so the returned reference stays good
  // until the static map is destroyed at exit.
  auto &Slot = Keys[Kind];
  if (!Slot) {
    Slot = std::make_unique<OpenSslKey>(MakeKey(Kind));
  }
  return *Slot;
}

std::array<uint8_t, 32> OpenSslSha256(const void *Data, size_t Size) {
  std::array<uint8_t, 32> Digest{};
  unsigned int Length = 0;
  Require(EVP_Digest(Data, Size, Digest.data(), &Length, EVP_sha256(), nullptr) == 1 && Length == 32, "EVP_Digest");
  return Digest;
}

} // namespace rsatest
