# DMA and graphics DMA, PWM, IR receiver and remote decoders, ADC, RTC,
# watchdog, RAM disk, LCD device table and copy helpers, each on its
# register-level model.
add_executable(board_driver_tests
  board_rig.cpp
  dma_test.cpp
  pwm_test.cpp
  ir_test.cpp
  adc_test.cpp
  rtc_test.cpp
  wdt_test.cpp
  ramdisk_test.cpp
  lcd_dev_test.cpp
)
target_link_libraries(board_driver_tests PRIVATE fw_peripheral fw_fio sim_board sim_harness GTest::gtest_main)
gtest_discover_tests(board_driver_tests PROPERTIES LABELS peripheral DISCOVERY_TIMEOUT 60)
