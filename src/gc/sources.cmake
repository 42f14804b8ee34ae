list(APPEND KEZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_barrier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_finalize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_weak.cpp
)
