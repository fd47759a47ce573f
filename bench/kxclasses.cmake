# KXClasses through its C interface against std::map and absl::btree_map with the same compare
# callback: inserts, the five locate modes, walks and removals, plus bytes per entry.
find_package(absl REQUIRED)
add_executable(kxclasses_bench ${CMAKE_CURRENT_LIST_DIR}/kxclasses_bench.cpp)
target_link_libraries(kxclasses_bench PRIVATE kxclasses benchmark::benchmark absl::btree)
