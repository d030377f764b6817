# What ./run package makes with CPack from an installed tree:
#   win32         GuitarAirMixer-<version>-win32.zip of the whole tree (DLLs,
#                 import libraries, headers, the designer DLL, the example).
# The Debian packages come from packaging/debian/ (debhelper), the Windows
# installer from packaging/windows/ (NSIS); other platforms make no package.
set(CPACK_PACKAGE_NAME guitar-air-mixer)
set(CPACK_PACKAGE_VENDOR "GuitarAirMixer developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo ambience processor for guitar: tool, LV2 plugin, libraries and SDK")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Stereo ambience for a guitar signal chain. airmix renders audio files and\n"
  "impulse responses; the LV2 plugin runs the same network in hosts. With the\n"
  "fifteen per-processor libraries, the designer's C interface, its headers,\n"
  "pkg-config files and CMake package for host authors.")

if(AIR_PLATFORM STREQUAL "win32")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME GuitarAirMixer-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  return()
endif()
include(CPack)
