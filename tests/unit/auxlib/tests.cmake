list(APPEND KEZ_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/aux_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_meta_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_traceback_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_buffer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_state_test.cpp
)
