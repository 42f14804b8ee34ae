# The compiler tool: chunks it writes run under kez; listings, -p, -s and
# output failures.
if(TARGET kezc)
  add_test(NAME script.kezc.cases
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kezc_cases.sh $<TARGET_FILE:kez> $<TARGET_FILE:kezc>)
  set_tests_properties(script.kezc.cases PROPERTIES TIMEOUT 120)
endif()
