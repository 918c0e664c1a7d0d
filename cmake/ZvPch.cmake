# Precompiled headers: the Qt headers (and GoogleTest's, for the tests) are parsed once for
# the whole build instead of once per source file, which is most of what a source costs.
#
# Two precompiled headers, each made once: zv_pch_product for the libraries, zv_pch_tests
# (with GoogleTest and its definitions, at the tests' -O1 -g1) for the test files. Every library of the build
# that compiles C++ and links Qt uses one of them. They are made with the definitions every
# Qt library of the build has in common (QT_NO_DEBUG outside Debug builds) and none of the
# QT_<module>_LIB ones, so that GCC takes them for a source whatever Qt modules its library
# links; a source whose options GCC finds different (-O0, another -f option) compiles as
# without them, only slower. Programs keep their few sources without (-fPIE differs from the
# libraries' -fPIC).
#
# ccache caches compiles that use them with the sloppiness the launcher sets (top
# CMakeLists.txt).
#
# Off by default (-DZV_PCH=ON turns it on): a precompiled header of this size (about 170 MB
# with the debug information) costs each source nearly as much system time to map as it
# saves in parsing; on this machine a source took 10.3 s of CPU with it against 12.5 s
# without (a test file 14.0 s against 15.4 s). With line tables only (ZV_DEBUG_INFO=lines,
# as scripts/test builds) six unity batches of the debug windows' test files took 66.7 s
# of CPU with the tests' header (user time down from 52.7 s to 44.0 s, system time up from
# 10.8 s to 22.7 s) against 63.5 s without, besides the 13.4 s the header itself takes.

set(ZV_PCH_QT_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant> <QtCore/QTimer>
  <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QSettings> <QtCore/QCoreApplication>
  <QtGui/QKeyEvent> <QtGui/QPainter> <QtGui/QColor> <QtGui/QFont>
  <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QTreeWidget> <QtWidgets/QMdiArea>
  <QtWidgets/QMdiSubWindow> <QtWidgets/QLineEdit> <QtWidgets/QPushButton> <QtWidgets/QHeaderView>
  <QtWidgets/QAction> <QtWidgets/QLabel> <QtWidgets/QBoxLayout> <QtWidgets/QMenu>
  <QtWidgets/QGroupBox> <QtWidgets/QComboBox> <QtWidgets/QDockWidget> <QtWidgets/QCheckBox>
  <QtWidgets/QDialog> <QtWidgets/QMainWindow> <QtWidgets/QListWidget> <QtWidgets/QMessageBox>
  <string> <vector> <map> <memory> <functional> <algorithm> <cstdint> <cstring> <cstdio>)

# TRUE when a target reaches Qt5::Core through what it links (as written, generator
# expressions read for the names in them).
function(zv_pch_links_qt target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt5::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND todo ${aliased})
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(p IN LISTS props)
      get_target_property(items ${t} ${p})
      if(NOT items)
        continue()
      endif()
      string(REGEX REPLACE "[$]<[A-Z_]+:" ";" items "${items}")
      string(REPLACE ">" ";" items "${items}")
      string(REPLACE "::@" ";" items "${items}")
      foreach(i IN LISTS items)
        if(i MATCHES "^[A-Za-z0-9_.+:-]+$")
          list(APPEND todo ${i})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(zv_pch_setup)
  if(NOT ZV_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/pch)
  file(WRITE ${dir}/pch.cpp "// The precompiled headers' own source: nothing of its own.\n")
  set(qt_includes)
  foreach(module Core Gui Widgets)
    get_target_property(inc Qt5::${module} INTERFACE_INCLUDE_DIRECTORIES)
    list(APPEND qt_includes ${inc})
  endforeach()
  foreach(kind product tests)
    add_library(zv_pch_${kind} OBJECT ${dir}/pch.cpp)
    target_include_directories(zv_pch_${kind} SYSTEM PRIVATE ${qt_includes})
    target_compile_definitions(zv_pch_${kind} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
    target_compile_options(zv_pch_${kind} PRIVATE -fpch-preprocess)
    set_target_properties(zv_pch_${kind} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF ZV_TEST_PART TRUE)
  endforeach()
  target_precompile_headers(zv_pch_product PRIVATE ${ZV_PCH_QT_HEADERS})
  target_precompile_headers(zv_pch_tests PRIVATE ${ZV_PCH_QT_HEADERS} <gtest/gtest.h>)
  target_compile_options(zv_pch_tests PRIVATE ${ZV_TEST_DEBUG_OPTIONS} ${ZV_TEST_OWN_OPTIONS})
  # GoogleTest's own definitions (GTEST_HAS_PTHREAD ...), which every test file has too.
  target_link_libraries(zv_pch_tests PRIVATE GTest::gtest)

  zv_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    if(t MATCHES "^zv_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    if(NOT sources MATCHES "\\.(cpp|cc|cxx)(;|$)")
      continue()
    endif()
    get_target_property(options ${t} COMPILE_OPTIONS)
    if(options MATCHES "-O0")
      continue()
    endif()
    zv_pch_links_qt(${t} qt)
    if(NOT qt)
      continue()
    endif()
    # The test files (those compiled -O1 -g1 for the folders' programs) use the tests' one.
    if(options MATCHES "-O1")
      target_precompile_headers(${t} REUSE_FROM zv_pch_tests)
    else()
      target_precompile_headers(${t} REUSE_FROM zv_pch_product)
    endif()
    target_compile_options(${t} PRIVATE -fpch-preprocess)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_pch_setup)
