# zv_add_dbus_gtest(<name> [QEMU] <arguments of zv_add_gtest>)
# A GoogleTest program (zv_add_gtest, or zv_add_live_qemu_test with QEMU) whose every test runs on a session bus
# of its own (dbus-run-session), whose only service folder is the build's: a client that
# asks that bus for the signal scope gets the Kandris of this build, started for it by the
# bus.
function(zv_add_dbus_gtest name)
  cmake_parse_arguments(ARG "QEMU" "" "" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/dbus-test)
  set(config ${dir}/session.conf)
  get_property(made GLOBAL PROPERTY ZV_DBUS_TEST_CONFIG)
  if(NOT made)
    set_property(GLOBAL PROPERTY ZV_DBUS_TEST_CONFIG TRUE)
    zv_write_dbus_test_config(${dir} ${config})
  endif()

  set(ZV_TEST_LAUNCHER "/usr/bin/dbus-run-session;--config-file=${config};--")
  if(ARG_QEMU)
    zv_add_live_qemu_test(${name} ${ARG_UNPARSED_ARGUMENTS})
  else()
    zv_add_gtest(${name} ${ARG_UNPARSED_ARGUMENTS})
  endif()
  add_dependencies(${name} Kandris)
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
