# Compiler settings shared by every target of ours (third-party headers stay warning-free
# because they come in as system includes).
function(qx_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()

# A library for one source folder: every .cpp in it, headers reachable from the repository root
# (so includes read "protocol/error.hpp").
function(qx_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  qx_target_defaults(${target})
endfunction()

# Shares another target's precompiled headers. CMake makes the target depend on the other one
# even when precompiled headers are off (the sanitizer presets), which would build whole test
# suites that nobody asked for; so the link is made only when they are on.
function(qx_reuse_precompiled_headers target from)
  if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
