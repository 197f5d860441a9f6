# Infrared remote controls and the analogue inputs (key ladder, battery).
target_sources(sim_board PRIVATE ir_remote.cpp analog.cpp)
