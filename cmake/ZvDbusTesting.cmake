# zv_add_dbus_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...] [QEMU])
# A GoogleTest program (as zv_add_gtest makes one) whose every test runs on a session bus
# of its own (dbus-run-session), whose only service folder is the build's: a client that
# asks that bus for the signal scope gets the Kandris of this build, started for it by the
# bus. QEMU: a test on the live QEMU target (as zv_add_live_qemu_test).
function(zv_add_dbus_gtest name)
  cmake_parse_arguments(ARG "QEMU" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/dbus-test)
  set(config ${dir}/session.conf)
  get_property(made GLOBAL PROPERTY ZV_DBUS_TEST_CONFIG)
  if(NOT made)
    set_property(GLOBAL PROPERTY ZV_DBUS_TEST_CONFIG TRUE)
    zv_write_dbus_test_config(${dir} ${config})
  endif()

  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_dependencies(${name} Kandris)
  set(labels)
  if(ARG_QEMU)
    target_link_libraries(${name} PRIVATE zv_qemu_target_testsupport)
    zv_link_modules(${name})
    add_dependencies(${name} pvsim MirkApi)
    list(APPEND ARG_LABELS qemu)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  set(home ${CMAKE_BINARY_DIR}/testhome/${name})
  file(MAKE_DIRECTORY ${home}/config ${home}/data ${home}/runtime)
  file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_RUNTIME_DIR=${home}/runtime;ZV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};/usr/bin/dbus-run-session;--config-file=${config};--")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ${labels})
endfunction()

# The bus configuration and the scope's service file, written once per build tree.
function(zv_write_dbus_test_config dir config)
  file(MAKE_DIRECTORY ${dir}/services)
  file(WRITE ${config}.in [=[<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>@SERVICES@</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
]=])
  set(SERVICES ${dir}/services)
  configure_file(${config}.in ${config} @ONLY)
  file(GENERATE OUTPUT ${dir}/services/org.qel.Kandris.service
    CONTENT "[D-BUS Service]\nName=org.qel.Kandris\nExec=$<TARGET_FILE:Kandris> /Automation\n")

endfunction()
