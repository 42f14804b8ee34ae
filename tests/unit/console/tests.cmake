# The console's completion and history work on a state or on files alone,
# so their sources are compiled into the unit tests as they are.
list(APPEND KEZ_UNIT_SOURCES
  ${PROJECT_SOURCE_DIR}/src/console/cli_complete.cpp
  ${PROJECT_SOURCE_DIR}/src/console/cli_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/complete_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_test.cpp
)
