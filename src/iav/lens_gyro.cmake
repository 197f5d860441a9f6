# Gyro operations table and auto-focus lens hooks.
target_sources(fw_iav PRIVATE gyro_ops.cpp af_lens.cpp)
target_link_libraries(fw_iav PUBLIC fw_img fw_peripheral)
