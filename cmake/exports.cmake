# What a library exports besides GuitarAirMixerProc, by the export column of
# builds/libraries.cmake: "proc" exports the entry alone, "proc+text" also the
# fixed-capacity string class.
function(air_add_exports target exports)
  if(exports STREQUAL "proc+text")
    # The string class is wired in here once text/ exists.
  endif()
endfunction()
