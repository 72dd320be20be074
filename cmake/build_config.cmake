# Configuration fixed in the build: control-plane origins and the addresses of the legal pages.
# A local build talks to our own control plane on loopback; release builds set these in the cache,
# for example: cmake --preset default -DQX_PRIMARY_ORIGIN=https://cp1.example.net
set(QX_PRIMARY_ORIGIN "http://127.0.0.1:8787" CACHE STRING "Primary control-plane origin")
set(QX_SECONDARY_ORIGIN "http://[::1]:8787" CACHE STRING "Secondary control-plane origin")
set(QX_PRIVACY_URL "http://127.0.0.1:8787/legal/privacy" CACHE STRING "Privacy notice address")
set(QX_TERMS_URL "http://127.0.0.1:8787/legal/terms" CACHE STRING "Terms of use address")
set(QX_SUPPORT_URL "http://127.0.0.1:8787/support" CACHE STRING "Support page address")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
               ${PROJECT_BINARY_DIR}/generated/qx_remote/build_config.hpp @ONLY)
add_library(qx_build_config INTERFACE)
target_include_directories(qx_build_config INTERFACE ${PROJECT_BINARY_DIR}/generated)
