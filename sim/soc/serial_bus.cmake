# I2C controllers, SPI ports, stepper-motor controller.
target_sources(sim_soc PRIVATE idc.cpp spi.cpp stepper.cpp)
