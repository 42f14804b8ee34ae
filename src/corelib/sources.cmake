list(APPEND KEZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/coroutine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iterate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metatable.cpp
)
