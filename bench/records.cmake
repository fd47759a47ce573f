# The widest table record (ASSET) through the descriptor-driven record operations against a
# hand-written struct of the same members serialised directly: stream and XML save and load.
if(TARGET kx_tables_core)
  add_executable(records_bench ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp)
  target_link_libraries(records_bench PRIVATE kx_tables_core benchmark::benchmark)
endif()
# Loading records from a Firebird cursor against a raw fetch loop of the client library.
if(TARGET kx_tables_core)
  add_executable(records_cursor_bench ${CMAKE_CURRENT_LIST_DIR}/records_cursor_bench.cpp)
  target_link_libraries(records_cursor_bench PRIVATE kx_tables_core benchmark::benchmark)
endif()
