list(APPEND KEZ_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/debug_info_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_hook_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/describe_test.cpp
)
