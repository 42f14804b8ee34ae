list(APPEND KEZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/aux_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_meta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aux_state.cpp
)
