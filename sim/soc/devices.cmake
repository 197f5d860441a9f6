# DMA and graphics DMA, PWM, IR receiver, ADC and RTC, watchdog.
target_sources(sim_soc PRIVATE dma.cpp pwm.cpp ir.cpp pwc.cpp wdt.cpp board_io.cpp)
