# The file-system start-up, the formatter, the Shift-JIS code set, the
# empty-drive driver, time stamps and ECC helpers.
add_library(fio_fs_tool STATIC fs_tool.cpp)
target_include_directories(fio_fs_tool PUBLIC ${CMAKE_SOURCE_DIR})

add_executable(fio_sjis_tests sjis_test.cpp)
target_link_libraries(fio_sjis_tests PRIVATE fw_fio fio_fs_tool GTest::gtest_main)
gtest_discover_tests(fio_sjis_tests PROPERTIES LABELS fio)

add_executable(fio_fat_format_tests fat_format_test.cpp)
target_link_libraries(fio_fat_format_tests PRIVATE fw_fio kit_fat sim_harness fio_fs_tool GTest::gtest_main)
gtest_discover_tests(fio_fat_format_tests PROPERTIES LABELS fio DISCOVERY_TIMEOUT 60)

add_executable(fio_fs_glue_tests fs_glue_test.cpp)
target_link_libraries(fio_fs_glue_tests PRIVATE fw_fio fw_init fw_peripheral kit_fat sim_harness sim_soc fio_fs_tool
                      GTest::gtest_main)
gtest_discover_tests(fio_fs_glue_tests PROPERTIES LABELS fio DISCOVERY_TIMEOUT 60)

add_executable(fio_nand_ecc_tests nand_ecc_test.cpp)
target_link_libraries(fio_nand_ecc_tests PRIVATE fw_fio GTest::gtest_main)
gtest_discover_tests(fio_nand_ecc_tests PROPERTIES LABELS fio)
