# Firmware libraries: one per directory under src/ and hal/.
#
#   vireo_firmware_library(<name>
#     SOURCES <file>...
#     [LIBS <target>...]        # other firmware libraries, fw_arch, kit_<name>
#     [HOST_LIBS <target>...])  # linked only in the host build
#
# The host build makes a STATIC library that tests and the simulator link.
# The ARM build (VIREO_TARGET_ARM=ON, cmake/arm-none-eabi.cmake) makes a
# static library too, archived but never linked into a program: it checks
# that the sources compile for the target. (Static libraries, unlike object
# libraries, may depend on each other in a cycle, as the subsystems do.)
# Every firmware library uses fw_arch (the hardware interface, src/arch).
#
# In the ARM build each kit/<name>/include directory stands as an INTERFACE
# target kit_<name> that gives only that include path, so LIBS may name the
# kits the firmware calls (kit_kernel, ...) in both builds.

function(vireo_firmware_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS;HOST_LIBS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vireo_firmware_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vireo_firmware_library(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_HOST_LIBS AND NOT VIREO_TARGET_ARM)
    target_link_libraries(${name} PUBLIC ${ARG_HOST_LIBS})
  endif()
  target_link_libraries(${name} PUBLIC fw_arch ${ARG_LIBS})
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
