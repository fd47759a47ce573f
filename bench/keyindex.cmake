# Integer and string key indexes against std::map of the same keys: add, locate, walk.
if(TARGET kx_collections)
  add_executable(keyindex_bench ${CMAKE_CURRENT_LIST_DIR}/keyindex_bench.cpp)
  target_link_libraries(keyindex_bench PRIVATE kx_collections benchmark::benchmark)
endif()
