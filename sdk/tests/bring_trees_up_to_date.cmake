# cmake -DTREES=dir1;dir2 -P bring_trees_up_to_date.cmake
# Builds every tree of TREES that is configured, so that the installed-tree
# test installs what the sources make today; a tree built from older sources
# renders differently from this build's airmix. Up-to-date trees (as
# ./run test leaves them) cost a no-op build each. A tree not configured is
# left to the installed-tree test, which names the preset to build.
foreach(tree IN LISTS TREES)
  if(NOT EXISTS ${tree}/CMakeCache.txt)
    message(STATUS "${tree} is not configured")
    continue()
  endif()
  set(parallel)
  if(DEFINED ENV{JOBS})
    set(parallel --parallel $ENV{JOBS})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} ${parallel} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "building ${tree} failed")
  endif()
endforeach()
