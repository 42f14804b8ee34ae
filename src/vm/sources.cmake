list(APPEND KEZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/metamethod.cpp
  ${CMAKE_CURRENT_LIST_DIR}/index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/execute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp
)
# Keep one dispatch jump per opcode: merged jumps predict badly.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/execute.cpp PROPERTIES
                              COMPILE_OPTIONS "-fno-gcse;-fno-crossjumping")
endif()
