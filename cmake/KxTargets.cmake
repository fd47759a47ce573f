# kx_label_wanted(<label> <out-var>): true when targets for this test label are to be built.
function(kx_label_wanted label out)
  if("all" IN_LIST KX_LABELS OR "${label}" IN_LIST KX_LABELS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

find_package(GTest REQUIRED)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# kx_add_gtest(<name> LABEL <label> SOURCES <files...> [LIBS <libs...>] [ENV <k=v...>]
#              [TIMEOUT <seconds>])
# One GoogleTest binary registered as one CTest test carrying its label. Skipped when the
# label is not wanted in this build.
function(kx_add_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "kx_add_gtest(${name}): LABEL is required")
  endif()
  kx_label_wanted(${T_LABEL} wanted)
  if(NOT wanted)
    return()
  endif()
  if(T_LABEL STREQUAL "dbserver" AND NOT TARGET kx-dbserver)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_link_libraries(${name} PRIVATE kx_test_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The thread sanitizer slows the threads tests several times over, and more again beside
  # another run on the same machine.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABEL STREQUAL "dbserver")
    # The test suite ServerLost stops its server, so it runs apart, on an instance of its own.
    set(env "KX_DBSERVER_RUN=${KX_DBSERVER_RUNS}/dbserver" "GTEST_FILTER=-ServerLost.*" ${T_ENV})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED dbserver ENVIRONMENT "${env}")
    add_test(NAME ${name}_lost COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}_lost PROPERTIES LABELS dbserver TIMEOUT ${T_TIMEOUT}
      FIXTURES_REQUIRED dbserver_lost
      ENVIRONMENT "KX_DBSERVER_RUN=${KX_DBSERVER_RUNS}/dbserver_lost;GTEST_FILTER=ServerLost.*")
  endif()
endfunction()

# kx_glob_tests(<prefix> LIBS <libs...> [ENV <k=v...>])
# Registers the tests of the current folder by file name:
#   *_test.cpp          -> <prefix>_tests          label unit
#   *_threads_test.cpp  -> <prefix>_threads_tests  label threads
#   *_db_test.cpp       -> <prefix>_db_tests       label db
#   *_net_test.cpp      -> <prefix>_net_tests      label net
#   *_gui_test.cpp      -> <prefix>_gui_tests      label gui
#   *_dbserver_test.cpp -> <prefix>_dbserver_tests label dbserver (a Firebird server of the run's
#                          own; its folder in KX_DBSERVER_RUN)
function(kx_glob_tests prefix)
  cmake_parse_arguments(T "" "" "LIBS;ENV" ${ARGN})
  file(GLOB all_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(unit_tests ${all_tests})
  foreach(label IN ITEMS threads db dbserver net gui)
    set(${label}_tests "")
    foreach(f IN LISTS all_tests)
      if(f MATCHES "_${label}_test\\.cpp$")
        list(APPEND ${label}_tests ${f})
        list(REMOVE_ITEM unit_tests ${f})
      endif()
    endforeach()
  endforeach()
  if(unit_tests)
    kx_add_gtest(${prefix}_tests LABEL unit SOURCES ${unit_tests} LIBS ${T_LIBS} ENV ${T_ENV})
  endif()
  foreach(label IN ITEMS threads db dbserver net gui)
    if(${label}_tests)
      kx_add_gtest(${prefix}_${label}_tests LABEL ${label} SOURCES ${${label}_tests} LIBS ${T_LIBS} ENV ${T_ENV})
    endif()
  endforeach()
endfunction()

# kx_glob_library(<name> [LIBS <public libs...>] [EXCLUDE <regex>])
# A static library of every .cpp of the current folder that is not a test.
function(kx_glob_library name)
  cmake_parse_arguments(L "" "EXCLUDE" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  if(L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  if(NOT srcs)
    # A folder whose sources have not landed yet still gives a target to link against.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    if(L_LIBS)
      target_link_libraries(${name} INTERFACE ${L_LIBS})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  if(L_LIBS)
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  endif()
endfunction()
