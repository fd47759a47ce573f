# The REST client against the stand-in server, side by side with wrk on the same server; with
# the cache test core present, also the test tool's own access objects.
add_executable(rest_bench ${CMAKE_CURRENT_LIST_DIR}/rest_bench.cpp)
target_link_libraries(rest_bench PRIVATE kx_rtl_net Threads::Threads)
target_compile_definitions(rest_bench PRIVATE
  KX_STANDIN_PATH="$<TARGET_FILE:cachebench-standin>"
  KX_WRK_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/rest_wrk.lua")
add_dependencies(rest_bench cachebench-standin)
if(TARGET kx_cachetest)
  target_link_libraries(rest_bench PRIVATE kx_cachetest)
  target_compile_definitions(rest_bench PRIVATE KX_REST_BENCH_ACCESS)
endif()
