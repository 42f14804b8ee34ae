# The object-heavy and collector-heavy scripts, each run 20 times from two
# folders (label "repeat"): faults that depend on addresses show only in
# some runs. Release builds only: the stress and sanitizer builds check
# these scripts their own way, once, and would take too long.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT KEZ_GC_STRESS AND NOT KEZ_SANITIZE AND NOT KEZ_FUZZ)
  file(GLOB KEZ_REPEATED
       ${CMAKE_CURRENT_LIST_DIR}/gc/*.kez ${CMAKE_CURRENT_LIST_DIR}/coroutine/*.kez
       ${CMAKE_CURRENT_LIST_DIR}/core/*.kez ${CMAKE_CURRENT_LIST_DIR}/workload/*.kez
       ${CMAKE_CURRENT_LIST_DIR}/lang/metamethods.kez)
  list(SORT KEZ_REPEATED)
  foreach(file ${KEZ_REPEATED})
    get_filename_component(name ${file} NAME_WE)
    get_filename_component(folder ${file} DIRECTORY)
    get_filename_component(folder ${folder} NAME)
    add_test(NAME repeat.${folder}.${name}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/run-repeated $<TARGET_FILE:kez> 20 ${file}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(repeat.${folder}.${name} PROPERTIES LABELS repeat TIMEOUT 600 SKIP_RETURN_CODE 77)
  endforeach()
endif()
