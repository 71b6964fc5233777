// An RSA-2048 key made by OpenSSL for the test run, and signatures and digests made by OpenSSL with
// it, in the byte forms the crypto service takes: the modulus and the signature most significant
// byte first.
#pragma once

#include <string>
#include <vector>

#include "platform/uefi/Base.h"

struct evp_pkey_st; // OpenSSL's EVP_PKEY

namespace manifest_test {

class RsaTestKey {
public:
  RsaTestKey();
  ~RsaTestKey();
  RsaTestKey(const RsaTestKey &) = delete;
  RsaTestKey &operator=(const RsaTestKey &) = delete;

  const std::vector<UINT8> &Modulus() const { return Modulus_; } // 256 bytes
  std::vector<UINT8> Sign(const std::string &Data) const;        // RSA PKCS#1 v1.5 over SHA-256

private:
  ::evp_pkey_st *Key_ = nullptr;
  std::vector<UINT8> Modulus_;
};

std::vector<UINT8> Sha256(const std::string &Data);

} // namespace manifest_test
