/*
 * Ties OpenSSL object types to their matching free functions, so that a handle releases its object
 * on every way out of a scope, early returns included. One stateless deleter serves all the
 * aliases.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace qx_remote_protocol {

// Owning handles for the OpenSSL objects the protocol uses.
struct OpensslFree {
  // Overload resolution on the pointer type picks the right free call. A unique_ptr holding null
  // skips its deleter, so a failed OpenSSL constructor's result can be wrapped first and tested
  // afterwards.
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpensslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpensslFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpensslFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpensslFree>;
using KdfPtr = std::unique_ptr<EVP_KDF, OpensslFree>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OpensslFree>;

}  // namespace qx_remote_protocol
