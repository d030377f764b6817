# The real-time interposer (tests/support/realtime_interposer.c) in a test
# executable: its entries replace the C library's for every library the
# process loads, so the executable exports them. Tests include
# "realtime_guard.h".
function(air_use_realtime_interposer target)
  target_sources(${target} PRIVATE ${AIR_ROOT}/tests/support/realtime_interposer.c)
  target_link_libraries(${target} PRIVATE air_test_support)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
