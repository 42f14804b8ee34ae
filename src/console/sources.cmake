set(KEZ_CONSOLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kez.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_repl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_complete.cpp
)
