kez_script_test(chunk.dump ${CMAKE_CURRENT_LIST_DIR}/dump.kez)
kez_script_test(chunk.roundtrip ${CMAKE_CURRENT_LIST_DIR}/roundtrip.kez)
# It runs every script test again, package/native.kez included, which
# needs its module path.
set_property(TEST script.chunk.roundtrip APPEND PROPERTY
  ENVIRONMENT "KEZ_CPATH=${CMAKE_BINARY_DIR}/kezmod/?.so")
