# plimzet_strict_warnings(<target>...): our own code builds with -Wshadow and treats every warning
# as an error. Applied per target, so system headers and generated code are left alone.
function(plimzet_strict_warnings)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -Wshadow -Werror)
  endforeach()
endfunction()
