# Benchmark programs (bench/): built with the rest of the host build, never
# registered with CTest. Each lands in <build>/bench/<name>.
#
#   vireo_benchmark(<name> SOURCES <file>... [LIBS <target>...])
#
# The program links Google Benchmark (benchmark::benchmark_main gives main()
# unless the program has its own). `cmake --build --preset default --target
# bench` runs every benchmark, one after the other.
find_package(benchmark REQUIRED)

add_custom_target(bench COMMENT "Ran the benchmarks")

function(vireo_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCES)
    message(FATAL_ERROR "vireo_benchmark(${name} SOURCES ... [LIBS ...])")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  # The console pool runs one benchmark at a time, so they do not compete.
  add_custom_target(run_${name} COMMAND ${name} USES_TERMINAL
    COMMENT "Running benchmark ${name}")
  add_dependencies(bench run_${name})
endfunction()
