list(APPEND KEZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/opcodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse_stat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse_expr.cpp
)
