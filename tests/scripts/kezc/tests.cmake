# The compiler tool: chunks it writes run under kez; listings, -p, -s and
# output failures. Not named script.*: CI's generational pass builds only
# kez and runs that group.
if(TARGET kezc)
  add_test(NAME kezc.cases
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kezc_cases.sh $<TARGET_FILE:kez> $<TARGET_FILE:kezc>)
  set_tests_properties(kezc.cases PROPERTIES TIMEOUT 120)
endif()
