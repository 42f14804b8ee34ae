list(APPEND KEZ_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coroutine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_call_test.cpp
)
