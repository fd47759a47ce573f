# Collection stream save/load against Protocol Buffers, collection XML save/load against the same
# DOM built and walked directly in pugixml.
if(TARGET kx_collections)
  find_package(Protobuf)
  find_package(pugixml)
  if(Protobuf_FOUND AND TARGET pugixml::pugixml)
    protobuf_generate_cpp(kx_collections_bench_pb_srcs kx_collections_bench_pb_hdrs
                          ${CMAKE_CURRENT_LIST_DIR}/collections_bench.proto)
    add_executable(collections_bench ${CMAKE_CURRENT_LIST_DIR}/collections_bench.cpp
                                     ${kx_collections_bench_pb_srcs} ${kx_collections_bench_pb_hdrs})
    target_include_directories(collections_bench PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${Protobuf_INCLUDE_DIRS})
    target_link_libraries(collections_bench PRIVATE kx_collections pugixml::pugixml ${Protobuf_LIBRARIES}
                                                    benchmark::benchmark)
  else()
    message(STATUS "collections_bench skipped: Protocol Buffers or pugixml not found")
  endif()
endif()
