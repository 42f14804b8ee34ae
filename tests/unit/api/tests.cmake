list(APPEND KEZ_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/api_stack_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_call_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_foreign_exception_test.cpp
)
