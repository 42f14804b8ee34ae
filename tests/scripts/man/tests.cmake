# The man pages format cleanly and list the programs' real options
# (skipped where groff is not installed).
if(TARGET kezc)
  add_test(NAME doc.manpages
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/man_check.sh ${PROJECT_SOURCE_DIR}/doc
                   $<TARGET_FILE:kez> $<TARGET_FILE:kezc>)
  set_tests_properties(doc.manpages PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
endif()
