# String stream forms: TkxMemoryStream write/read against plain std::vector<char> appends.
if(TARGET kx_framework)
  add_executable(framework_streams_bench ${CMAKE_CURRENT_LIST_DIR}/framework_streams_bench.cpp)
  target_link_libraries(framework_streams_bench PRIVATE kx_framework benchmark::benchmark)
endif()
