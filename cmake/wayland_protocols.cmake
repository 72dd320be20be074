# qx_add_wayland_protocols(<target> <protocol.xml>...)
# Generates each protocol's client header and code with wayland-scanner at build time and adds
# them to the target, whose sources then include "<protocol>-client-protocol.h".
function(qx_add_wayland_protocols target)
  set(directory ${CMAKE_CURRENT_BINARY_DIR}/${target}_wayland_protocols)
  file(MAKE_DIRECTORY ${directory})
  foreach(xml IN LISTS ARGN)
    get_filename_component(name ${xml} NAME_WE)
    set(header ${directory}/${name}-client-protocol.h)
    set(code ${directory}/${name}-protocol.c)
    add_custom_command(OUTPUT ${header} COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
                       DEPENDS ${xml} VERBATIM)
    add_custom_command(OUTPUT ${code} COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
                       DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${header} ${code})
  endforeach()
  target_include_directories(${target} SYSTEM PRIVATE ${directory})
  target_link_libraries(${target} PRIVATE PkgConfig::WAYLAND_CLIENT)
endfunction()
