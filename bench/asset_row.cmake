# The widest row class (ASSET) through the row engine: creation, every column set by name, the
# row stream and the row XML, against a hand-written struct of the same members.
if(TARGET kx_tables_core)
  add_executable(asset_row_bench ${CMAKE_CURRENT_LIST_DIR}/asset_row.cpp)
  target_link_libraries(asset_row_bench PRIVATE kx_tables_core benchmark::benchmark)
endif()
