# Every target of ours is made through these helpers, so each builds with -Wshadow and treats every
# warning as an error without anyone remembering to ask. The flags are per target, so system headers
# and generated code are left alone (QML cache sources opt out of -Wshadow where they are listed).
#
# plimzet_add_library(<name> [QT] <add_library arguments>...)
# plimzet_add_executable(<name> [QT] <add_executable arguments>...)
# QT makes the target with qt_add_library / qt_add_executable (QML modules, Qt's finalizers).
function(plimzet_strict_warnings)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      continue()
    endif()
    # A header-only library compiles nothing of its own.
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -Wshadow -Werror)
    endif()
  endforeach()
endfunction()

function(plimzet_add_library name)
  cmake_parse_arguments(T "QT" "" "" ${ARGN})
  if(T_QT)
    qt_add_library(${name} ${T_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} ${T_UNPARSED_ARGUMENTS})
  endif()
  plimzet_strict_warnings(${name})
endfunction()

function(plimzet_add_executable name)
  cmake_parse_arguments(T "QT" "" "" ${ARGN})
  if(T_QT)
    qt_add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  else()
    add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  endif()
  plimzet_strict_warnings(${name})
endfunction()
