#include "RsaTestKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace manifest_test {

RsaTestKey::RsaTestKey() {
  Key_ = EVP_RSA_gen(2048);
  if (Key_ == nullptr) {
    throw std::runtime_error("OpenSSL could not make an RSA key");
  }
  BIGNUM *N = nullptr;
  if (EVP_PKEY_get_bn_param(Key_, OSSL_PKEY_PARAM_RSA_N, &N) != 1) {
    throw std::runtime_error("OpenSSL gave no modulus");
  }
  Modulus_.resize(256);
  BN_bn2binpad(N, Modulus_.data(), static_cast<int>(Modulus_.size()));
  BN_free(N);
}

RsaTestKey::~RsaTestKey() { EVP_PKEY_free(Key_); }

std::vector<UINT8> RsaTestKey::Sign(const std::string &Data) const {
  EVP_MD_CTX *Context = EVP_MD_CTX_new();
  size_t Size = 0;
  std::vector<UINT8> Signature;
  if (EVP_DigestSignInit(Context, nullptr, EVP_sha256(), nullptr, Key_) == 1 &&
      EVP_DigestSign(Context, nullptr, &Size, reinterpret_cast<const unsigned char *>(Data.data()), Data.size()) == 1) {
    Signature.resize(Size);
    if (EVP_DigestSign(Context, Signature.data(), &Size, reinterpret_cast<const unsigned char *>(Data.data()),
                       Data.size()) != 1) {
      Signature.clear();
    }
  }
  EVP_MD_CTX_free(Context);
  if (Signature.size() != 256) {
    throw std::runtime_error("OpenSSL could not sign");
  }
  return Signature;
}

std::vector<UINT8> Sha256(const std::string &Data) {
  std::vector<UINT8> Digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char *>(Data.data()), Data.size(), Digest.data());
  return Digest;
}

} // namespace manifest_test
