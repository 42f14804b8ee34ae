list(APPEND KEZ_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/func_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mem_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/number_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oom_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pool_alloc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pool_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/str_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tab_border_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tab_test.cpp
)
