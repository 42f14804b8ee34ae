kez_script_test(package.require ${CMAKE_CURRENT_LIST_DIR}/require.kez)
kez_script_test(package.paths ${CMAKE_CURRENT_LIST_DIR}/paths.kez)

# A native module, built without linking anything: its host API symbols
# come from the kez program. Copies under other names exercise the "-"
# rule of opener names.
add_library(kezmod MODULE ${CMAKE_CURRENT_LIST_DIR}/native/kezmod.c)
target_include_directories(kezmod PRIVATE ${PROJECT_SOURCE_DIR}/src/api)
target_link_libraries(kezmod PRIVATE kez_options)
set_target_properties(kezmod PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/kezmod)
add_custom_command(TARGET kezmod POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kezmod> ${CMAKE_BINARY_DIR}/kezmod/first-kezmod.so
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kezmod> ${CMAKE_BINARY_DIR}/kezmod/other-kezmod.so)
kez_script_test(package.native ${CMAKE_CURRENT_LIST_DIR}/native.kez)
set_tests_properties(script.package.native PROPERTIES
  ENVIRONMENT "KEZ_CPATH=${CMAKE_BINARY_DIR}/kezmod/?.so")
