# The debug shell: command table and context (shell.cpp, listed with the
# start-up steps), parser, jobs, console loop and the built-in commands.
target_sources(fw_comsvc PRIVATE
  shell.cpp
  shell_file.cpp
  shell_parse.cpp
  shell_job.cpp
  shell_interactive.cpp
  shell_cmd_util.cpp
  shell_cmd_task.cpp
  shell_cmd_mem.cpp
  shell_cmd_sys.cpp
)
target_link_libraries(fw_comsvc PUBLIC fw_peripheral fw_mw_core fw_fio kit_fat)
