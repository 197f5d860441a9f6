# DMA and graphics DMA, PWM, IR receiver and remote decoders, ADC, RTC,
# watchdog, RAM disk, LCD device table, copy helpers.
target_sources(fw_peripheral PRIVATE
  ir_decode.cpp wdt.cpp ramdisk.cpp lcd_panel.cpp plat_helpers.cpp
)
target_link_libraries(fw_peripheral PUBLIC fw_fio)
