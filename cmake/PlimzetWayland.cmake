# plimzet_wayland_protocol(<target> <xml>): generates a Wayland protocol's client header
# (<name>-client.h) and interface code with wayland-scanner and adds them to <target>. The code
# is compiled as C++ (the project has no C compiler) without the target's strict warnings.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLIMZET_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
find_program(PLIMZET_WAYLAND_SCANNER wayland-scanner REQUIRED)

function(plimzet_wayland_protocol target xml)
  get_filename_component(name ${xml} NAME_WE)
  get_filename_component(xml ${xml} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
  add_custom_command(
    OUTPUT ${dir}/${name}-client.h ${dir}/${name}-protocol.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${PLIMZET_WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client.h
    COMMAND ${PLIMZET_WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}-protocol.cpp
    DEPENDS ${xml}
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/${name}-client.h ${dir}/${name}-protocol.cpp)
  # The header's extern "C" declarations first: a C++ const definition alone would be internal.
  set_source_files_properties(${dir}/${name}-protocol.cpp PROPERTIES
    COMPILE_OPTIONS "-w;-include;${dir}/${name}-client.h")
  target_include_directories(${target} SYSTEM PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE PkgConfig::PLIMZET_WAYLAND_CLIENT)
endfunction()
