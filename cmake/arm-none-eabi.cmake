# Toolchain for the camcorder's ARM1136J-S core (Debian's arm-none-eabi GCC
# with newlib). Used by the compile-only check of the firmware directories:
#   cmake --preset arm && cmake --build --preset arm
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)

# Nothing is linked for the target: compiler checks build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(VIREO_ARM_CPU_FLAGS "-mcpu=arm1136j-s -mfloat-abi=soft")
# Each object's call graph with its functions' frames beside it (.ci), for
# the stack check (tools/check_stack.py).
set(VIREO_ARM_STACK_FLAGS "-fcallgraph-info=su")
set(CMAKE_C_FLAGS_INIT "${VIREO_ARM_CPU_FLAGS} ${VIREO_ARM_STACK_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VIREO_ARM_CPU_FLAGS} ${VIREO_ARM_STACK_FLAGS} -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "${VIREO_ARM_CPU_FLAGS}")

# Never pick up host libraries or headers through find_*().
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
