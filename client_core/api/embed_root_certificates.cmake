# Writes the PEM bundle INPUT into the C++ source OUTPUT as one raw string literal.
# Run at build time (cmake -P) so that a changed bundle regenerates the source.
file(READ "${INPUT}" pem)
if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "${INPUT} holds no PEM certificate")
endif()
if(pem MATCHES "\\)qx_pem\"")
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.new" "// Generated from ${INPUT}; do not edit.
#include \"client_core/api/built_in_root_certificates.hpp\"

namespace qx_remote_client_core::api {

std::string_view built_in_root_certificates() {
  static constexpr char pem[] = R\"qx_pem(${pem})qx_pem\";
  return {pem, sizeof(pem) - 1};
}

}  // namespace qx_remote_client_core::api
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
