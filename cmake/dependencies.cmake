# Every third-party library comes from Debian 12 packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# Boost.URL has no compiled library in Debian: one translation unit includes <boost/url/src.hpp>.
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(simdjson 3 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# Screen video: AV1 encoding on the target, decoding on the controller, RGBA <-> I420 between them.
pkg_check_modules(AOM REQUIRED IMPORTED_TARGET aom)
pkg_check_modules(DAV1D REQUIRED IMPORTED_TARGET dav1d)
# Debian's libyuv ships no pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(libyuv::libyuv UNKNOWN IMPORTED)
set_target_properties(libyuv::libyuv PROPERTIES IMPORTED_LOCATION ${LIBYUV_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-shm)
# Remote input: key symbols (xkbcommon) for every desktop; XTEST on X11.
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
# Remote input on wlroots desktops: a Wayland client. wayland-scanner writes its protocols' code in C.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
enable_language(C)
include(cmake/wayland_protocols.cmake)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
# The core of the metrics library only (registry, metric types, text format); we serve it ourselves.
pkg_check_modules(PROMETHEUS_CORE REQUIRED IMPORTED_TARGET prometheus-cpp-core)
# Screen capture on Wayland desktops: the screen-cast portal over GDBus, the pictures over PipeWire.
pkg_check_modules(SCREEN_CAST REQUIRED IMPORTED_TARGET gio-unix-2.0 libpipewire-0.3)
# The dashboard window: Dear ImGui (with its SDL2 and OpenGL 3 backends) on SDL2 and OpenGL.
pkg_check_modules(GUI REQUIRED IMPORTED_TARGET imgui sdl2 gl)
if(QX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
