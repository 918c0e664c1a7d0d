# zv_dbus_session_test(<gtest program>)
# Every test of the program (made with zv_add_gtest) runs on a session bus of its own
# (dbus-run-session), whose only service folder is the build's: a client that asks that
# bus for the signal scope gets the Kandris of this build, started for it by the bus.
function(zv_dbus_session_test target)
  set(dir ${CMAKE_BINARY_DIR}/dbus-test)
  set(config ${dir}/session.conf)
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
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "${emulator};/usr/bin/dbus-run-session;--config-file=${config};--")
  add_dependencies(${target} Kandris)
endfunction()
