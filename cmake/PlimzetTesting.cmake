# plimzet_add_test(<name> LABEL unit|integration|ui SOURCES ... [LIBS ...] [TIMEOUT s] [SESSION_BUS])
# One GoogleTest executable per module, built as strictly as the code it tests. Integration tests
# share the `backend` fixture (a private PostgreSQL cluster and plimzet-server started once per
# ctest run); ui tests
# run inside tests/ui-session (Xvfb with two monitors, a window manager, a compositor,
# a private session bus and scratch XDG folders).
set(PLIMZET_TEST_PORT 54331 CACHE STRING "Port of the plimzet-server the integration tests start")
set(PLIMZET_TEST_STATE_DIR ${CMAKE_BINARY_DIR}/test-backend)

function(plimzet_add_test name)
  cmake_parse_arguments(T "SESSION_BUS" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # Integration tests run against the fixture's server; without the server there is nothing to
  # run them against.
  if(T_LABEL STREQUAL "integration" AND NOT PLIMZET_BUILD_SERVER)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  plimzet_add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  if(NOT T_LIBS MATCHES "plimzet_(gui_|server_)?test_main")
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(T_LABEL STREQUAL "ui")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/ui-session $<TARGET_FILE:${name}>)
  elseif(T_SESSION_BUS)
    # A session bus of the test's own with nothing on it to start on demand.
    add_test(NAME ${name}
      COMMAND dbus-run-session --config-file=${PROJECT_SOURCE_DIR}/tests/support/bare-session-bus.conf --
              $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_LABEL STREQUAL "integration")
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED backend
      ENVIRONMENT_MODIFICATION
        "PLIMZET_TEST_URL=set:http://127.0.0.1:${PLIMZET_TEST_PORT};PLIMZET_TEST_STATE_DIR=set:${PLIMZET_TEST_STATE_DIR};PLIMZET_TEST_ENV_FILE=set:${PLIMZET_TEST_STATE_DIR}/backend.env")
  endif()
endfunction()
