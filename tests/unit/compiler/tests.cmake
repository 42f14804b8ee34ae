list(APPEND KEZ_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/opcodes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compile_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mangle_test.cpp
)
