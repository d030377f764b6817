# Applies the patch series to a fresh copy of DPF's tree:
#   cmake -DPATCH=patch -DTREE=dir -DSERIES=patches/series -P apply_patches.cmake
# The series lists one patch file a line (beside it), in order; # starts a
# comment. A patch that does not apply exactly stops the build.
file(STRINGS ${SERIES} lines)
get_filename_component(dir ${SERIES} DIRECTORY)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" name "${line}")
  string(STRIP "${name}" name)
  if(name STREQUAL "")
    continue()
  endif()
  execute_process(COMMAND ${PATCH} -p1 -N -s -F0 --no-backup-if-mismatch -d ${TREE} -i ${dir}/${name}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the DPF patch ${name} does not apply to ${TREE}")
  endif()
endforeach()
