# zv_add_gtest(<name> SOURCES ... [LIBS ...] [QT] [TIMEOUT s] [LABELS ...])
# Builds a GoogleTest program and registers its tests with CTest. Every test runs
# with the Qt offscreen platform and with HOME / XDG folders of its own, so no test
# touches the developer's settings. A caller may set ZV_TEST_LAUNCHER to a command line
# that runs the test program (it follows the environment).
function(zv_add_gtest name)
  cmake_parse_arguments(ARG "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(home ${CMAKE_BINARY_DIR}/testhome/${name})
  file(MAKE_DIRECTORY ${home}/config ${home}/data)
  file(MAKE_DIRECTORY ${home}/runtime)
  file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  # The environment is given through the test launcher (env), because a list-valued
  # ENVIRONMENT property does not survive the discovery script's own list splitting.
  set(launcher
    "/usr/bin/env;QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_RUNTIME_DIR=${home}/runtime;ZV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  list(APPEND launcher ${ZV_TEST_LAUNCHER})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ${labels})
endfunction()

# zv_add_live_qemu_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# A test program on the live QEMU target of zv4/testsupport/qemu (LiveQemuTarget.h): the
# debug and CPU modules linked, label qemu, pvsim and MirkApi built before it.
function(zv_add_live_qemu_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 240)
  endif()
  zv_add_gtest(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} zv_qemu_target_testsupport
    TIMEOUT ${ARG_TIMEOUT} LABELS qemu)
  zv_link_modules(${name})
  add_dependencies(${name} pvsim MirkApi)
endfunction()
