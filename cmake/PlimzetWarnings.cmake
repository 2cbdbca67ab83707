# plimzet_strict_warnings(<target>...): our own code builds with -Wshadow and treats every warning
# as an error. Applied per target, so system headers and generated code are left alone. A target
# the chosen parts do not build (an integration test without the server) is passed over.
function(plimzet_strict_warnings)
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -Wshadow -Werror)
    endif()
  endforeach()
endfunction()
