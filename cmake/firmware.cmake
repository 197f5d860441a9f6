# Firmware libraries: one per directory under src/ and hal/.
#
#   vireo_firmware_library(<name>
#     SOURCES <file>...
#     [LIBS <target>...]        # firmware libraries of lower layers, kit_<name>
#     [PUBLIC_LIBS <target>...] # the same, whose headers the users see too
#     [HOST_LIBS <target>...])  # linked only in the host build
#
# The host build makes a STATIC library that tests and the simulator link.
# The ARM build (VIREO_TARGET_ARM=ON, cmake/arm-none-eabi.cmake) makes a
# static library too, archived but never linked into a program: it checks
# that the sources compile for the target.
#
# A library links only libraries of the layers below its folder's
# (cmake/layers.txt): the firmware libraries form no cycle. LIBS are
# private (the kits public: their include folders); every firmware library
# uses fw_arch (the hardware interface, src/arch, and the tree's root as
# include folder). Each library's folder and links are written to
# <build>/firmware_libs.txt, which tools/check_layers.py --libs checks.
#
# In the ARM build each kit/<name>/include directory stands as an INTERFACE
# target kit_<name> that gives only that include path, so LIBS may name the
# kits the firmware calls (kit_kernel, ...) in both builds.

# The host build's code options of the firmware: one section a function, so
# the kernel image module keeps only the code its entry reaches
# (--gc-sections); and, as on the target, no exceptions and so no unwind
# tables (the firmware throws none), which keeps the image small enough for
# two copies in its partition. The sanitizer build keeps the tables for its
# reports' stacks.
set(VIREO_FW_HOST_OPTIONS -ffunction-sections -fdata-sections)
if(NOT VIREO_SANITIZE)
  list(APPEND VIREO_FW_HOST_OPTIONS -fno-exceptions -fno-asynchronous-unwind-tables)
endif()

function(vireo_firmware_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS;PUBLIC_LIBS;HOST_LIBS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vireo_firmware_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vireo_firmware_library(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  # A cast that raises the alignment a pointer needs is a trap on the
  # 32-bit core even where the host forgives it: the firmware states its
  # aligned carves (src/base/mem_as.h) and reads stored fields by bytes.
  # And no local name hides another one.
  target_compile_options(${name} PRIVATE -Wcast-align=strict -Wshadow=local)
  if(NOT VIREO_TARGET_ARM)
    target_compile_options(${name} PRIVATE ${VIREO_FW_HOST_OPTIONS})
  endif()
  if(ARG_HOST_LIBS AND NOT VIREO_TARGET_ARM)
    target_link_libraries(${name} PUBLIC ${ARG_HOST_LIBS})
  endif()
  set(private_libs)
  set(public_libs fw_arch ${ARG_PUBLIC_LIBS})
  foreach(lib IN LISTS ARG_LIBS)
    if(lib MATCHES "^kit_")
      list(APPEND public_libs ${lib})
    else()
      list(APPEND private_libs ${lib})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${public_libs})
  if(private_libs)
    target_link_libraries(${name} PRIVATE ${private_libs})
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE ";" " " links "${ARG_PUBLIC_LIBS};${ARG_LIBS}")
  set_property(GLOBAL APPEND PROPERTY VIREO_FIRMWARE_LIBS "${name} ${folder} ${links}")
endfunction()

# Writes <build>/firmware_libs.txt: one line per firmware library, its name,
# its folder and the libraries it links (call once, after every library).
function(vireo_write_firmware_libs)
  get_property(libs GLOBAL PROPERTY VIREO_FIRMWARE_LIBS)
  string(REPLACE ";" "\n" text "${libs}")
  file(WRITE ${CMAKE_BINARY_DIR}/firmware_libs.txt "${text}\n")
endfunction()

# ARM build: header-only stand-ins for the kits (see above).
function(vireo_kit_interfaces)
  file(GLOB kit_includes LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/kit/*/include")
  foreach(inc IN LISTS kit_includes)
    if(IS_DIRECTORY "${inc}")
      get_filename_component(kit_dir "${inc}" DIRECTORY)
      get_filename_component(kit "${kit_dir}" NAME)
      add_library(kit_${kit} INTERFACE)
      target_include_directories(kit_${kit} INTERFACE "${inc}")
    endif()
  endforeach()
endfunction()
