# Commands that run a built program here, whatever the build's platform: a small script
# per program under run/ in the build folder, which starts it directly or through the
# build's emulator (qemu-aarch64, node).  Scripts and CI run the renderers of every build
# through them alike.
function(sonovar_host_run target result_var)
  set(script ${PROJECT_BINARY_DIR}/run/${target})
  set(command "")
  foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(APPEND command "'${word}' ")
  endforeach()
  file(GENERATE OUTPUT ${script}
    CONTENT "#!/bin/sh\nexec ${command}'$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  set(${result_var} ${script} PARENT_SCOPE)
endfunction()
