# What ./run package makes with CPack from an installed tree:
#   linux-x86_64  guitar-air-mixer_<version>_amd64.deb, installed under /usr:
#                 airmix, the LV2 bundle in /usr/lib/lv2/, the libraries in
#                 /usr/lib/GuitarAirMixer/gen<N>/, the designer, headers,
#                 .pc files and the CMake package; its Depends from
#                 dpkg-shlibdeps (libsndfile1, libstdc++6, ...).
#   win32         GuitarAirMixer-<version>-win32.zip of the whole tree (DLLs,
#                 import libraries, headers, the designer DLL, the example).
# Other platforms make no package.
set(CPACK_PACKAGE_NAME guitar-air-mixer)
set(CPACK_PACKAGE_VENDOR "GuitarAirMixer developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo ambience processor for guitar: tool, LV2 plugin, libraries and SDK")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Stereo ambience for a guitar signal chain. airmix renders audio files and\n"
  "impulse responses; the LV2 plugin runs the same network in hosts. With the\n"
  "fifteen per-processor libraries, the designer's C interface, its headers,\n"
  "pkg-config files and CMake package for host authors.")

if(AIR_PLATFORM STREQUAL "linux-x86_64")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Installed with the prefix /usr itself (below a DESTDIR), so that what
  # the install chooses by prefix (zsh's folder) is chosen for /usr.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "GuitarAirMixer developers <guitar-air-mixer@localhost>")
  # Depends from what the binaries need (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # airmix ir --plot draws with gnuplot; pkg-config reads the .pc files; the
  # standalone plays through a JACK server.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox, pkg-config, jackd2")
elseif(AIR_PLATFORM STREQUAL "win32")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME GuitarAirMixer-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  return()
endif()
include(CPack)
