# 100,000 ADAGENCYDEAL rows read from a Firebird cursor into a collection of the generated row
# class, against a plain fetch loop on the client library's own interfaces over the same query.
if(TARGET kx_collections AND TARGET kx_rtl_ib AND TARGET kx_tables_schema)
  add_executable(cursor_load_bench ${CMAKE_CURRENT_LIST_DIR}/cursor_load_bench.cpp)
  target_link_libraries(cursor_load_bench PRIVATE kx_tables_schema kx_collections kx_rtl_ib ${FBCLIENT_LIBRARY}
                                                  benchmark::benchmark)
endif()
