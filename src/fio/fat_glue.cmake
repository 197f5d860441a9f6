# The file-system start-up (fs_glue.cpp, listed above), the FAT formatter,
# the Shift-JIS code set, the empty-drive driver with the time stamps, and
# the ECC helpers.
target_sources(fw_fio PRIVATE
  fat_format.cpp
  exfat_upcase.cpp
  sjis.cpp
  sjis_table.cpp
  fs_empty.cpp
  nand_ecc.cpp
)
target_link_libraries(fw_fio PUBLIC kit_fat fw_comsvc fw_peripheral fw_init)
