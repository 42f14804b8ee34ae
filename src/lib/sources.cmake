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
# when the running executable cannot be found. The default module folders
# are named from the program's folder, so that an installed tree that is
# moved still finds them.
set(KEZ_PACKAGE_DEFINITIONS "KEZ_INSTALL_BINDIR=\"${CMAKE_INSTALL_FULL_BINDIR}\"")
foreach(kind SCRIPT NATIVE)
  set(dir ${KEZ_${kind}_MODULE_DIR})
  if(IS_ABSOLUTE "${dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH dir "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${dir}")
    set(dir "!/${dir}")
  endif()
  list(APPEND KEZ_PACKAGE_DEFINITIONS "KEZ_${kind}_MODULE_DIR=\"${dir}\"")
endforeach()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/package.cpp PROPERTIES
  COMPILE_DEFINITIONS "${KEZ_PACKAGE_DEFINITIONS}")
