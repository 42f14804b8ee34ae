set(KEZC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kezc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kezc_combine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kezc_list.cpp
)
