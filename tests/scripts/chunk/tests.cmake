kez_script_test(chunk.dump ${CMAKE_CURRENT_LIST_DIR}/dump.kez)
kez_script_test(chunk.roundtrip ${CMAKE_CURRENT_LIST_DIR}/roundtrip.kez)
# It runs every script test again, package/native.kez included, which
# needs its module path.
set_tests_properties(script.chunk.roundtrip PROPERTIES
  ENVIRONMENT "KEZ_CPATH=${CMAKE_BINARY_DIR}/kezmod/?.so")
