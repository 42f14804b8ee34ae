list(APPEND KEZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/api_stack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_call.cpp
)
