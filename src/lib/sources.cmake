list(APPEND KEZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bit32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
)
# "!" in package paths falls back to the install directory of the program
# when the running executable cannot be found.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/package.cpp PROPERTIES
  COMPILE_DEFINITIONS "KEZ_INSTALL_BINDIR=\"${CMAKE_INSTALL_PREFIX}/bin\"")
