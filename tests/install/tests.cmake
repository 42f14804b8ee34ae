# The library as a host meets it: the names of the public headers, the
# symbols the binaries export, a C host with names of its own that once
# clashed with Kez's, and an install into a temporary prefix with hosts
# built against the installed tree only.
set(KEZ_INSTALL_TESTS ${CMAKE_CURRENT_LIST_DIR})
set(KEZ_HEADERS_ARGS ${CMAKE_C_COMPILER} ${PROJECT_SOURCE_DIR}/src/api ${PROJECT_SOURCE_DIR}/src/auxlib)
add_test(NAME api.header_names COMMAND ${KEZ_INSTALL_TESTS}/check-api-names headers ${KEZ_HEADERS_ARGS})
add_test(NAME api.exports COMMAND ${KEZ_INSTALL_TESTS}/check-api-names exports ${KEZ_HEADERS_ARGS}
         lib:$<TARGET_FILE:kezshared> $<$<TARGET_EXISTS:kez>:exe:$<TARGET_FILE:kez>>)

# The host of the installed tree, here on the build tree's shared library.
add_executable(kez_clashing_host ${KEZ_INSTALL_TESTS}/host.c)
target_link_libraries(kez_clashing_host PRIVATE kezshared kez_options)
set_target_properties(kez_clashing_host PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(kez_clashing_host PRIVATE -pedantic -Werror)
add_test(NAME api.clashing_names
         COMMAND sh -c "out=$(\"$1\") && printf '%s\\n' \"$out\" | diff -u \"$2\" -"
                 sh $<TARGET_FILE:kez_clashing_host> ${KEZ_INSTALL_TESTS}/host_c.expected)

# The runner's settings; the steps are in run-install-test.
find_program(KEZ_PKG_CONFIG NAMES pkg-config pkgconf)
set(KEZ_INSTALL_SANITIZE "")
if(KEZ_SANITIZE)
  set(KEZ_INSTALL_SANITIZE "-fsanitize=address,undefined -fno-sanitize-recover=all")
endif()
set(KEZ_INSTALL_ENV ${CMAKE_CURRENT_BINARY_DIR}/install-test.env)
file(GENERATE OUTPUT ${KEZ_INSTALL_ENV} CONTENT
"BUILD='${PROJECT_BINARY_DIR}'
SOURCE='${PROJECT_SOURCE_DIR}'
WORK='${CMAKE_CURRENT_BINARY_DIR}/install-test'
CMAKE='${CMAKE_COMMAND}'
CC='${CMAKE_C_COMPILER}'
CXX='${CMAKE_CXX_COMPILER}'
PKG_CONFIG='${KEZ_PKG_CONFIG}'
LIBDIR='${CMAKE_INSTALL_LIBDIR}'
DATADIR='${CMAKE_INSTALL_DATADIR}'
MANDIR='${CMAKE_INSTALL_MANDIR}'
SANITIZE='${KEZ_INSTALL_SANITIZE}'
")
if(KEZ_INSTALL)
  set(KEZ_INSTALL_RUNNER ${KEZ_INSTALL_TESTS}/run-install-test ${KEZ_INSTALL_ENV})
  add_test(NAME install.setup COMMAND ${KEZ_INSTALL_RUNNER} setup)
  set_tests_properties(install.setup PROPERTIES FIXTURES_SETUP kez_installed)
  foreach(step c static cxx module)
    add_test(NAME install.${step} COMMAND ${KEZ_INSTALL_RUNNER} ${step})
    set_tests_properties(install.${step} PROPERTIES FIXTURES_REQUIRED kez_installed
                         SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
  add_test(NAME install.cleanup COMMAND ${KEZ_INSTALL_RUNNER} cleanup)
  set_tests_properties(install.cleanup PROPERTIES FIXTURES_CLEANUP kez_installed)
endif()
add_test(NAME embed.subproject COMMAND ${KEZ_INSTALL_TESTS}/run-install-test ${KEZ_INSTALL_ENV} subproject)
set_tests_properties(embed.subproject PROPERTIES TIMEOUT 600)
