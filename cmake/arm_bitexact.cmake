# Bit-exactness of a fixed-point codec library between the x86-64 host build
# and the ARM target: the library and a small driver program are built twice,
# for the host (an ordinary executable) and with Debian's arm-linux-gnueabi-g++
# (static, soft-float ARMv5TE like the camcorder's core), and a CTest test runs
# both (the ARM one under qemu-arm) and compares their output files byte by
# byte. A missing cross compiler or qemu-user makes the test fail with a
# message that names the package.
#
# How a codec plugs in (in its tests/ CMakeLists.txt):
#
#   vireo_arm_bitexact_test(<name>
#     SOURCES <library sources...> <driver.cpp>   # everything the driver needs
#     INCLUDES <include dirs...>
#     [ARGS <arguments after the output file...>]
#     [LABELS <ctest labels...>])
#
# The driver's first argument is the output file it writes; the remaining
# arguments are ARGS (both runs get the same ones). It must make its input
# itself (a seeded generator, no host clock) or read it from a file named in
# ARGS. The sources must be plain C/C++ without host headers beyond the
# standard library. The test is <name>_arm_bitexact.
find_program(VIREO_ARM_LINUX_CXX arm-linux-gnueabi-g++)
find_program(VIREO_QEMU_ARM qemu-arm)

function(vireo_arm_bitexact_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;INCLUDES;ARGS;LABELS")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vireo_arm_bitexact_test(${name}): no SOURCES")
  endif()
  set(host ${name}_bitexact_host)
  add_executable(${host} ${ARG_SOURCES})
  target_include_directories(${host} PRIVATE ${ARG_INCLUDES})

  set(test ${name}_arm_bitexact)
  set(runner ${CMAKE_SOURCE_DIR}/tools/codec/run_bitexact.sh)
  if(VIREO_ARM_LINUX_CXX)
    set(arm_exe ${CMAKE_CURRENT_BINARY_DIR}/${name}_bitexact_arm.elf)
    set(srcs)
    foreach(s ${ARG_SOURCES})
      get_filename_component(abs ${s} ABSOLUTE)
      list(APPEND srcs ${abs})
    endforeach()
    set(incs -I${CMAKE_SOURCE_DIR})  # the tree's root, as for the firmware
    foreach(i ${ARG_INCLUDES})
      list(APPEND incs -I${i})
    endforeach()
    add_custom_command(OUTPUT ${arm_exe}
      COMMAND ${VIREO_ARM_LINUX_CXX} -std=c++20 -O2 -static -march=armv5te
              -mfloat-abi=soft -ffp-contract=off -Wall -Wextra -Werror
              ${incs} ${srcs} -o ${arm_exe}
      DEPENDS ${srcs}
      COMMENT "Cross-compiling ${name} for ARM (bit-exactness test)"
      VERBATIM)
    add_custom_target(${name}_bitexact_arm ALL DEPENDS ${arm_exe})
    add_test(NAME ${test}
      COMMAND ${runner} $<TARGET_FILE:${host}> ${arm_exe} ${ARG_ARGS})
  else()
    add_test(NAME ${test}
      COMMAND ${runner} --missing "arm-linux-gnueabi-g++ (Debian package g++-arm-linux-gnueabi)")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
