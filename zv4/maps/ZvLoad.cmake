# The load pipeline and the load window (zv_load), and their tests. Included by this
# folder's CMakeLists.txt after zv_maps exists.
find_path(ZV_LZF_INCLUDE_DIR lzf.h PATH_SUFFIXES liblzf)
find_library(ZV_LZF_LIBRARY lzf)
if(NOT ZV_LZF_INCLUDE_DIR OR NOT ZV_LZF_LIBRARY)
  message(FATAL_ERROR "liblzf (Debian package liblzf-dev) is needed for compressed flash writes")
endif()

add_library(zv_load STATIC
  ZvlQueue.cpp ZvlRead.cpp ZvlPatch.cpp ZvlWrite.cpp ZvLoadWindow.cpp ZvLoadDialog.ui)
target_include_directories(zv_load PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(zv_load PRIVATE ${ZV_LZF_INCLUDE_DIR})
target_link_libraries(zv_load PUBLIC zv_maps zv_target zv_sdb zv_frame zv_setup Qt5::Widgets
  PRIVATE ${ZV_LZF_LIBRARY})

if(EXISTS ${CMAKE_SOURCE_DIR}/sim/VirtualProbe.h AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/ZvlTestSupport.h)
  find_package(ZLIB REQUIRED)
  set(ZV_LOAD_TEST_LIBS zv_load zv_sim zv_testsupport ZLIB::ZLIB ${ZV_LZF_LIBRARY})
  set(ZV_LOAD_TEST_INCLUDES ${ZV_LZF_INCLUDE_DIR} ${CMAKE_SOURCE_DIR}/zv4/target/tests
    ${CMAKE_SOURCE_DIR}/zv4/frame/tests)
  foreach(test ZvlListsTest ZvlPipelineTest ZvLoadWindowTest)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${test}.cpp)
      continue()
    endif()
    string(TOLOWER ${test} name)
    zv_add_gtest(${name} SOURCES tests/${test}.cpp tests/ZvlTestSupport.cpp
      LIBS ${ZV_LOAD_TEST_LIBS} TIMEOUT 120)
    target_include_directories(${name} PRIVATE ${ZV_LOAD_TEST_INCLUDES})
    set_property(TARGET ${name} PROPERTY AUTOUIC_SEARCH_PATHS ${CMAKE_CURRENT_SOURCE_DIR})
    add_dependencies(${name} MirkApi)
  endforeach()
endif()

# The same runs into the flash of the virtual probe's monitor model (the real monitor-driven
# areas and the flash monitor image served by the monitor core).
if(EXISTS ${CMAKE_SOURCE_DIR}/sim/monitor/CMakeLists.txt AND EXISTS ${CMAKE_SOURCE_DIR}/sim/cortexm/CortexTarget.h
   AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/MapsTestSupport.h
   AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/ZvlMonitorTest.cpp)
  zv_add_gtest(zvlmonitortest SOURCES tests/ZvlMonitorTest.cpp
    LIBS zv_load zv_maps_testsupport TIMEOUT 120)
  target_include_directories(zvlmonitortest PRIVATE ${CMAKE_SOURCE_DIR}/zv4/frame/tests)
  set_property(TARGET zvlmonitortest PROPERTY AUTOUIC_SEARCH_PATHS ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(zvlmonitortest MirkApi)
endif()

# The same against real execution: our flash monitor on QEMU's microbit behind the pvsim
# program, and the written firmware run to a breakpoint (label qemu).
if(EXISTS ${CMAKE_SOURCE_DIR}/sim/qemu/CMakeLists.txt AND TARGET zv_target_modules
   AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/ZvlQemuTest.cpp)
  zv_add_gtest(zvlqemutest SOURCES tests/ZvlQemuTest.cpp
    LIBS zv_load zv_target_modules zv_sim zv_testsupport TIMEOUT 180 LABELS qemu)
  target_include_directories(zvlqemutest PRIVATE ${CMAKE_SOURCE_DIR}/zv4/frame/tests
    ${CMAKE_SOURCE_DIR}/zv4/target/tests)
  target_compile_definitions(zvlqemutest PRIVATE PVSIM_PATH="$<TARGET_FILE:pvsim>")
  add_dependencies(zvlqemutest pvsim MirkApi)
endif()
