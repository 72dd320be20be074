/*
 * Makes the certificates for TLS tests by running the openssl command three times: a self-signed
 * authority, then a server key with a signing request, then the server certificate signed by that
 * authority. Each step reads files the one before wrote, so the order is fixed.
 */
#include "tests/client_core/websocket/test_certificate_authority.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns nothing because ASSERT_EQ needs a void function. A failed command marks the test as
// failed and leaves only this helper.
void openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto result = run_to_completion(argv, {{"PATH", inherited_path()}});
  ASSERT_EQ(result.status, 0) << result.err;
}

}  // namespace

TestCertificateAuthority make_test_certificate_authority(const std::string& subject_alt_name) {
  TemporaryDirectory directory;
  const auto file = [&](const char* name) { return (directory.path() / name).string(); };
  // "-nodes" leaves the private keys unencrypted, so no command asks for a passphrase.
  const std::vector<std::string> new_ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                               "-nodes"};

  auto authority = new_ec_key;
  authority.insert(authority.begin(), {"req", "-x509"});
  authority.insert(authority.end(),
                   {"-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2", "-subj",
                    "/CN=qx_remote test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign"});
  openssl(authority);

  auto request = new_ec_key;
  request.insert(request.begin(), "req");
  request.insert(request.end(),
                 {"-keyout", file("server.key"), "-out", file("server.csr"), "-subj", "/CN=control plane"});
  openssl(request);

  // The extensions are given at signing, as openssl does not copy them from the request by
  // default. The temporary stream closes at the semicolon, so the file is complete before openssl
  // reads it.
  std::ofstream(file("server.ext")) << "subjectAltName=" << subject_alt_name
                                    << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  openssl({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
           "-CAcreateserial", "-out", file("server.pem"), "-days", "2", "-extfile", file("server.ext")});

  // The texts are read before `directory` is destroyed.
  return {read_file(file("ca.pem")), read_file(file("server.pem")), read_file(file("server.key"))};
}

}  // namespace qx_remote_test
