#pragma once

#include <string>

namespace qx_remote_test {

// A throw-away certificate authority and one server certificate it issued, made with the openssl
// command for this test run only.
struct TestCertificateAuthority {
  std::string authority_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};

// `subject_alt_name` as openssl writes it, for example "DNS:localhost" or "IP:127.0.0.1".
TestCertificateAuthority make_test_certificate_authority(const std::string& subject_alt_name);

}  // namespace qx_remote_test
