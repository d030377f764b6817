# How one row of builds/libraries.cmake becomes a shared library.

set(AIR_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
set(AIR_LIBRARIES "" CACHE INTERNAL "")
set(AIR_LIBRARY_TARGETS "" CACHE INTERNAL "")

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(AIR_32BIT ON)
else()
  set(AIR_32BIT OFF)
endif()

# The precision is fixed by the source, never chosen by the compiler.
set(AIR_KERNEL_FLAGS -O2 -ffp-contract=off -fno-fast-math -fno-tree-vectorize -fno-tree-slp-vectorize)
# No dependency-breaking register clear before every float-to-double
# conversion: about 85 instructions a frame, and slower where measured.
list(APPEND AIR_KERNEL_FLAGS -mtune-ctrl=^sse_partial_reg_fp_converts_dependency)

# Warnings for the kernel, the string class and the tests, as errors; they
# change no code.
set(AIR_WARNINGS -Wall -Wextra -Werror)
# The host's parts, the SDK and airmix: optimised, with the same warnings
# as errors (a build that passes prints none).
set(AIR_HOST_FLAGS -O2 ${AIR_WARNINGS})

# The kernel's folders (kernel/, numeric/, text/ and the builds' builds/)
# for the code built beside it: the host, the tools, the tests and the
# benchmarks include "kernel/mixer_records.h" through air_kernel_headers,
# whose include path holds links to those folders alone, so that no target
# reaches the tree's other folders (tests/, bench/, plugins/, host/)
# through it. The libraries themselves are built from the tree.
set(AIR_KERNEL_INCLUDE ${CMAKE_BINARY_DIR}/kernel-include)
file(MAKE_DIRECTORY ${AIR_KERNEL_INCLUDE})
foreach(folder kernel numeric text builds)
  file(CREATE_LINK ${AIR_ROOT}/${folder} ${AIR_KERNEL_INCLUDE}/${folder} SYMBOLIC)
endforeach()
add_library(air_kernel_headers INTERFACE)
target_include_directories(air_kernel_headers INTERFACE ${AIR_KERNEL_INCLUDE})

# On 32-bit targets each family gets exactly its instruction set.
function(air_family_flags family out)
  set(flags "")
  if(AIR_32BIT)
    if(family STREQUAL "Sse2Family")
      set(flags -msse2 -mfpmath=sse)
    elseif(family STREQUAL "MixedFamily")
      set(flags -msse -mno-sse2 -mfpmath=sse)
    elseif(family STREQUAL "X87Family")
      set(flags -mno-sse -mfpmath=387)
    else()
      message(FATAL_ERROR "unknown precision family ${family}")
    endif()
    list(APPEND flags -mno-mmx -mno-3dnow)
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# The DLL start-up code alone: without libgcc's crtbegin.o, whose frame
# registration imports LoadLibraryA, GetProcAddress and FreeLibrary to pin
# a libgcc DLL the process may have loaded. The kernel throws nothing, so
# its unwind tables need no registering.
if(WIN32)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=dllcrt2.o
                  OUTPUT_VARIABLE AIR_DLL_STARTUP OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# What a row's library is called and where it sits, in a build tree and in
# an installed one: gen<N>/<prefix>GuitarAirMixer_QX_<CLASS><suffix>
# (gen3/libGuitarAirMixer_QX_GENERIC.so, gen3/GuitarAirMixer_QX_GENERIC.dll).
# The one spelling: the targets below, the packages (sdk/) and, through
# air_library_file_definitions, the loader (host/loading/src/shared_library.cpp)
# take it from here.
set(AIR_LIBRARY_FOLDER_STEM gen)
set(AIR_LIBRARY_NAME_STEM GuitarAirMixer_QX_)
if(WIN32)
  set(AIR_LIBRARY_FILE_PREFIX "")
else()
  set(AIR_LIBRARY_FILE_PREFIX ${CMAKE_SHARED_LIBRARY_PREFIX})
endif()

# gen<N>, the folder of generation N.
function(air_library_folder generation out)
  set(${out} ${AIR_LIBRARY_FOLDER_STEM}${generation} PARENT_SCOPE)
endfunction()

# In an installed Linux tree the gen<N> folders sit in a folder of the
# project's own below lib/ (lib/GuitarAirMixer/gen<N>/, not loose in lib/);
# on Windows the DLLs sit in bin/gen<N>/ beside the designer DLL, their
# import libraries in lib/gen<N>/.
if(WIN32)
  set(AIR_LIBRARY_INSTALL_FOLDER "")
else()
  set(AIR_LIBRARY_INSTALL_FOLDER GuitarAirMixer)
endif()

# Generation N's folder below lib/ of an installed tree: GuitarAirMixer/gen<N>
# on Linux, gen<N> on Windows.
function(air_library_install_folder generation out)
  if(AIR_LIBRARY_INSTALL_FOLDER)
    set(${out} ${AIR_LIBRARY_INSTALL_FOLDER}/${AIR_LIBRARY_FOLDER_STEM}${generation} PARENT_SCOPE)
  else()
    set(${out} ${AIR_LIBRARY_FOLDER_STEM}${generation} PARENT_SCOPE)
  endif()
endfunction()

# GuitarAirMixer_QX_<CLASS>, the target's output name: the file's name
# without the platform's prefix and suffix.
function(air_library_output_name class out)
  set(${out} ${AIR_LIBRARY_NAME_STEM}${class} PARENT_SCOPE)
endfunction()

# Hands the spelling above to a target's C++ code.
function(air_library_file_definitions target)
  target_compile_definitions(${target} PRIVATE
    AIR_LIBRARY_FOLDER_STEM="${AIR_LIBRARY_FOLDER_STEM}"
    AIR_LIBRARY_INSTALL_FOLDER="${AIR_LIBRARY_INSTALL_FOLDER}"
    AIR_LIBRARY_FILE_PREFIX="${AIR_LIBRARY_FILE_PREFIX}${AIR_LIBRARY_NAME_STEM}"
    AIR_LIBRARY_FILE_SUFFIX="${CMAKE_SHARED_LIBRARY_SUFFIX}")
endfunction()

# The kernel of one row as target NAME of KIND: the row's entry
# (builds/entry.cpp.in) compiled with the kernel's flags and the family's,
# its symbols hidden. A SHARED one is a library of the table; an OBJECT one
# is the copy a plugin carries, position independent.
function(air_kernel_target name kind generation class family environment offset)
  set(AIR_GENERATION ${generation})
  set(AIR_CLASS ${class})
  set(AIR_FAMILY ${family})
  set(AIR_ENVIRONMENT ${environment})
  set(AIR_OFFSET ${offset})
  set(source ${CMAKE_BINARY_DIR}/entries/${name}.cpp)
  configure_file(${AIR_ROOT}/builds/entry.cpp.in ${source} @ONLY)
  add_library(${name} ${kind} ${source})
  air_family_flags(${family} family_flags)
  target_compile_options(${name} PRIVATE ${AIR_KERNEL_FLAGS} ${family_flags} ${AIR_WARNINGS})
  target_include_directories(${name} PRIVATE ${AIR_ROOT})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(kind STREQUAL "OBJECT")
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()

function(air_library generation class family environment offset exports)
  set(name air_gen${generation}_${class})
  air_library_folder(${generation} folder)
  air_library_output_name(${class} output_name)
  air_kernel_target(${name} SHARED ${generation} ${class} ${family} ${environment} ${offset})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${output_name}
    PREFIX "${AIR_LIBRARY_FILE_PREFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder})
  if(WIN32)
    target_sources(${name} PRIVATE ${AIR_ROOT}/builds/dll_main.cpp)
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp
                        -nostartfiles ${AIR_DLL_STARTUP})
  else()
    target_link_options(${name} PRIVATE -Wl,-z,defs -static-libgcc)
    # libGuitarAirMixer_QX_<CLASS>.so.<major> names the records' layout and
    # the entry's signature; the file carries the full version.
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  # The export list (.def on Windows, version script on Linux) follows the exports column.
  air_add_exports(${name} ${family} ${exports})
  # The generations share class names, so each has its own folder:
  # lib/GuitarAirMixer/gen<N>/ on Linux, bin/gen<N>/ for the DLLs (their
  # import libraries in lib/gen<N>/). The CMake package exports them from
  # these rules' folders (sdk/CMakeLists.txt).
  air_library_install_folder(${generation} installed)
  install(TARGETS ${name}
    RUNTIME DESTINATION bin/${folder}
    LIBRARY DESTINATION lib/${installed})

  set(rows ${AIR_LIBRARIES})
  list(APPEND rows "${generation}|${class}|${family}|${environment}|${offset}|${exports}")
  set(AIR_LIBRARIES "${rows}" CACHE INTERNAL "")
  set(targets ${AIR_LIBRARY_TARGETS})
  list(APPEND targets ${name})
  set(AIR_LIBRARY_TARGETS "${targets}" CACHE INTERNAL "")
endfunction()

# Unpacks one row of AIR_LIBRARIES into the caller's lib_generation,
# lib_class, lib_family, lib_environment, lib_offset, lib_exports and
# lib_target.
macro(air_unpack_library row)
  string(REPLACE "|" ";" _air_fields "${row}")
  list(GET _air_fields 0 lib_generation)
  list(GET _air_fields 1 lib_class)
  list(GET _air_fields 2 lib_family)
  list(GET _air_fields 3 lib_environment)
  list(GET _air_fields 4 lib_offset)
  list(GET _air_fields 5 lib_exports)
  set(lib_target air_gen${lib_generation}_${lib_class})
endmacro()

# The kernel object NAME of the table's row GENERATION CLASS, for a binary
# that carries its own copy of that library's kernel; the row's library
# target in the caller's OUT.
function(air_kernel_object name generation class out)
  foreach(row IN LISTS AIR_LIBRARIES)
    air_unpack_library("${row}")
    if(lib_generation STREQUAL generation AND lib_class STREQUAL class)
      air_kernel_target(${name} OBJECT ${lib_generation} ${lib_class} ${lib_family} ${lib_environment} ${lib_offset})
      set(${out} ${lib_target} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "the library table has no gen${generation} ${class} row")
endfunction()

# The table for C++ code: generated/library_table.inc holds one
# AIR_LIBRARY(generation, class, family, environment, offset, "exports") per
# row; each user defines AIR_LIBRARY to take what it needs.
function(air_write_library_table)
  if(NOT AIR_LIBRARIES)
    message(FATAL_ERROR "the library table is empty")
  endif()
  set(text "")
  foreach(row IN LISTS AIR_LIBRARIES)
    air_unpack_library("${row}")
    string(APPEND text "AIR_LIBRARY(${lib_generation}, ${lib_class}, ${lib_family}, ${lib_environment}, ${lib_offset}, \"${lib_exports}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/library_table.inc CONTENT "${text}")
endfunction()
