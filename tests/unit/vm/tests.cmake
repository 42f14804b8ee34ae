list(APPEND KEZ_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/metachain_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compare_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arith_concat_test.cpp
)
