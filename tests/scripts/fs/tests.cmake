kez_script_test(fs.fs ${CMAKE_CURRENT_LIST_DIR}/fs.kez)
kez_script_test(fs.walk ${CMAKE_CURRENT_LIST_DIR}/walk.kez)

# The descriptor counts exit 77 (skipped) without /proc/self/fd. The second
# run allows fewer descriptors than the script abandons handles, so it
# passes only if running out of them makes the library collect.
add_test(NAME script.fs.leak
         COMMAND $<TARGET_FILE:kez> ${CMAKE_CURRENT_LIST_DIR}/leak.kez
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME script.fs.leak_few_descriptors
         COMMAND sh -c "ulimit -n 48 && exec \"$0\" \"$1\"" $<TARGET_FILE:kez> ${CMAKE_CURRENT_LIST_DIR}/leak.kez
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
# Permission denied needs a user that root's privileges do not cover.
add_test(NAME script.fs.permission
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/as-user $<TARGET_FILE:kez> ${CMAKE_CURRENT_LIST_DIR}/permission.kez
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(script.fs.leak script.fs.leak_few_descriptors script.fs.permission
                     PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
if(KEZ_GC_STRESS)
  set_tests_properties(script.fs.leak script.fs.leak_few_descriptors
                       PROPERTIES ENVIRONMENT KEZ_TEST_SHRINK=1)
endif()
