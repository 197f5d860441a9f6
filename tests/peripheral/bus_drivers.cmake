# I2C, touch panel, SPI, stepper-motor controller on the simulated SoC and
# board devices.
add_executable(bus_driver_tests
  bus_rig.cpp
  idc_test.cpp
  touch_test.cpp
  spi_test.cpp
  stepper_test.cpp
)
target_link_libraries(bus_driver_tests PRIVATE fw_peripheral fw_app sim_board sim_harness hal_host GTest::gtest_main)
gtest_discover_tests(bus_driver_tests PROPERTIES LABELS peripheral)
