# Devices on the I2C and SPI buses: register-file and silent I2C devices,
# the touch panel and its controller, SPI device models.
target_sources(sim_board PRIVATE i2c_slaves.cpp touch_panel.cpp spi_devices.cpp)
