# Touch panel, SPI, stepper-motor controller set-up (the I2C, SPI and
# stepper start-up files are listed with the start-up steps).
target_sources(fw_peripheral PRIVATE touch.cpp)
target_link_libraries(fw_peripheral PUBLIC fw_app fw_ui)
