# Test programs.
#
# Every GoogleTest file of a folder goes into one test program of that folder (one compile
# of the Qt code generation, one link), in build/tests: build/bin holds only what a user
# runs. The folder's test program is made of one object library per zv_add_gtest call,
# named as the call names it, so that the folder's CMakeLists.txt adds compile
# definitions, dependencies, modules (zv_link_modules) and component libraries
# (zv_link_components) to that name as to a program of its own; once all folders are read,
# the calls of a program that agree on how they compile are compiled in one object library
# (zv_test_merge_calls below). Each call's test suites
# are registered with CTest with the call's own timeout, labels and launcher (its own HOME
# and XDG folders, dbus-run-session ...), selected by a filter on the suite names.
#
# Files that cannot share a program go to a second (third ...) program of the folder: two
# calls that use the same test suite name, that define a class or struct of the same name
# (two different definitions of one name in one program would silently mix), or that both
# compile the same file. A file with
# a main() of its own, or one in which no test suite is found, is a program of its own.
#
# Test programs and the test-only libraries are compiled with line tables only (-g1):
# enough for a backtrace, a fraction of the full debug information's compile and link time.
# The test files themselves are compiled with -O1 (below).

# A command every GoogleTest test runs under, before its environment and launcher (a
# profiler, or a script that notes each test's CPU time to find what a test run spends):
# empty by default.
set(ZV_TEST_WRAPPER "" CACHE STRING "Command every test runs under (a profiler ...)")

set(ZV_TEST_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set(ZV_TEST_DEBUG_OPTIONS -g1)
# Test files themselves are compiled with -O1: their big test bodies take a fraction of the
# -O2 compile time, and what they test (the libraries) keeps its own optimisation.
# In a sanitizer build (ZV_SANITIZE) at -O0: instrumented, a test body costs most at the
# optimiser. The memory tests' batch took 38 s of CPU so against 95 s at -O1 (50 s at -O1
# with AddressSanitizer alone); the libraries the tests drive keep -O1.
if(ZV_SANITIZE)
  set(ZV_TEST_OWN_OPTIONS -O0)
else()
  set(ZV_TEST_OWN_OPTIONS -O1)
endif()
file(MAKE_DIRECTORY ${ZV_TEST_OUTPUT_DIRECTORY})
# What the programs look for beside themselves (the probe and update libraries, the flash
# types, the update certificate) is found beside the test programs through links into bin.
foreach(file MirkApi.so Velk.so LorApi.so LorHid.so FlashTypes.txt Zv4UpdateCa.pem)
  file(CREATE_LINK ../bin/${file} ${ZV_TEST_OUTPUT_DIRECTORY}/${file} SYMBOLIC)
endforeach()

# Line tables only and -O1 for a test program or library (the linker is the build's own,
# cmake/ZvBuildCost.cmake).
# A test program is linked as a fixed-address program (-no-pie), which every test's process
# start pays for less: the loader relocates none of its own code and data, and writes to
# none of their pages. One views test (the CR16 register view) took 110-140 ms of CPU so
# against 180 ms as a position-independent program, on each of some 2000 starts.
function(zv_test_build_options target)
  target_compile_options(${target} PRIVATE ${ZV_TEST_DEBUG_OPTIONS} ${ZV_TEST_OWN_OPTIONS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# The environment of a test (HOME and XDG folders of its own), then ZV_TEST_LAUNCHER.
function(zv_test_launcher name out)
  set(home ${CMAKE_BINARY_DIR}/testhome/${name})
  file(MAKE_DIRECTORY ${home}/config ${home}/data)
  file(MAKE_DIRECTORY ${home}/runtime)
  file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  # The environment is given through the test launcher (env), because a list-valued
  # ENVIRONMENT property does not survive the discovery script's own list splitting.
  set(launcher ${ZV_TEST_WRAPPER}
    "/usr/bin/env;QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_RUNTIME_DIR=${home}/runtime;ZV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ZV_SANITIZE)
    list(APPEND launcher ${ZV_SANITIZER_ENVIRONMENT})  # cmake/ZvBuildCost.cmake
  endif()
  list(APPEND launcher ${ZV_TEST_LAUNCHER})
  set(${out} "${launcher}" PARENT_SCOPE)
endfunction()

# Reads the test suite names, the class and struct names defined at the start of a line, and
# whether there is a main() or Qt meta-object code, from the given sources.
function(zv_scan_test_sources suites_out classes_out main_out moc_out)
  set(suites)
  set(classes)
  set(main FALSE)
  set(moc FALSE)
  foreach(src IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      set(main TRUE)  # generated: not looked into, kept apart
      continue()
    endif()
    file(STRINGS ${src} lines REGEX
      "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(|^(class|struct)[ \t]|^int main|Q_OBJECT|Q_GADGET|\\.moc\"")
    foreach(line IN LISTS lines)
      if(line MATCHES "(^|[^A-Za-z0-9_])(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*,")
        list(APPEND suites ${CMAKE_MATCH_3})
      elseif(line MATCHES "^(class|struct)[ \t]+([A-Za-z_][A-Za-z0-9_]*)[^;]*$")
        list(APPEND classes ${CMAKE_MATCH_2})
      endif()
      if(line MATCHES "^int main")
        set(main TRUE)
      endif()
      if(line MATCHES "Q_OBJECT|Q_GADGET|\\.moc\"")
        set(moc TRUE)
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(REMOVE_DUPLICATES classes)
  set(${suites_out} "${suites}" PARENT_SCOPE)
  set(${classes_out} "${classes}" PARENT_SCOPE)
  set(${main_out} ${main} PARENT_SCOPE)
  set(${moc_out} ${moc} PARENT_SCOPE)
endfunction()

# The folder's test program that can take a call with these suites and classes (made when
# none can).
function(zv_test_program_for suites classes sources out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "-" base "${rel}")
  if(base STREQUAL "")
    set(base top)
  endif()
  set(index 1)
  while(TRUE)
    set(program ${base})
    if(index GREATER 1)
      set(program ${base}-${index})
    endif()
    if(NOT TARGET ${program})
      if(NOT TARGET zv_test_main)
        # The one main() of the folders' programs, compiled once.
        add_library(zv_test_main OBJECT ${CMAKE_SOURCE_DIR}/cmake/ZvTestMain.cpp)
        target_link_libraries(zv_test_main PRIVATE GTest::gtest)
        set_target_properties(zv_test_main PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF ZV_TEST_PART TRUE)
        zv_test_build_options(zv_test_main)
      endif()
      add_executable(${program} $<TARGET_OBJECTS:zv_test_main>)
      target_link_libraries(${program} PRIVATE GTest::gtest Threads::Threads)
      set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZV_TEST_OUTPUT_DIRECTORY}
        AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
      zv_test_build_options(${program})
      # Tests of the program that no call's filter takes are registered as well, at the end
      # of the folder.
      cmake_language(EVAL CODE "cmake_language(DEFER CALL zv_test_program_rest [[${program}]])")
      set_property(GLOBAL APPEND PROPERTY ZV_TEST_PROGRAMS ${program})
      break()
    endif()
    get_property(taken_suites TARGET ${program} PROPERTY ZV_TEST_SUITES)
    get_property(taken_classes TARGET ${program} PROPERTY ZV_TEST_CLASSES)
    get_property(taken_sources TARGET ${program} PROPERTY ZV_TEST_SOURCES)
    set(clash FALSE)
    foreach(f IN LISTS sources)
      if(f IN_LIST taken_sources)
        set(clash TRUE)  # a file two calls compile: its definitions would be there twice
      endif()
    endforeach()
    foreach(s IN LISTS suites)
      if(s IN_LIST taken_suites)
        set(clash TRUE)
      endif()
    endforeach()
    foreach(c IN LISTS classes)
      if(c IN_LIST taken_classes OR c IN_LIST taken_suites)
        set(clash TRUE)
      endif()
    endforeach()
    foreach(s IN LISTS suites)
      if(s IN_LIST taken_classes)
        set(clash TRUE)
      endif()
    endforeach()
    if(NOT clash)
      break()
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  set_property(TARGET ${program} APPEND PROPERTY ZV_TEST_SUITES ${suites})
  set_property(TARGET ${program} APPEND PROPERTY ZV_TEST_CLASSES ${classes})
  set_property(TARGET ${program} APPEND PROPERTY ZV_TEST_SOURCES ${sources})
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# The gtest filter that selects the tests of these suites: plain and fixture tests
# (Suite.Test), value-parameterized ones (Prefix/Suite.Test/0) and typed ones (Suite/0.Test).
function(zv_test_suite_filter suites out)
  set(filter)
  foreach(s IN LISTS suites)
    list(APPEND filter "${s}.*" "*/${s}.*" "${s}/*" "*/${s}/*")
  endforeach()
  list(JOIN filter ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# The program a test's name is built into (the name itself for a program of its own).
function(zv_test_program name out)
  get_property(program GLOBAL PROPERTY ZV_TEST_PROGRAM_OF_${name})
  if(NOT program)
    set(program ${name})
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# zv_add_gtest(<name> SOURCES ... [LIBS ...] [QT] [TIMEOUT s] [LABELS ...])
# Builds GoogleTest files into the folder's test program and registers their tests with
# CTest. Every test runs with the Qt offscreen platform and with HOME / XDG folders of its
# own, so no test touches the developer's settings. A caller may set ZV_TEST_LAUNCHER to a
# command line that runs the test program (it follows the environment).
function(zv_add_gtest name)
  cmake_parse_arguments(ARG "QT;OWN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # A test of a probe-model folder carries the label probe-models, joined to a label of the
  # call's (qemu-probe-models): the test discovery passes one label per test whole, and
  # ctest's -L and -LE match a label by a regular expression, so -L qemu still finds it.
  zv_in_probe_model_folder(probe_model)
  if(probe_model)
    if(ARG_LABELS)
      list(TRANSFORM ARG_LABELS APPEND -probe-models)
    else()
      set(ARG_LABELS probe-models)
    endif()
  endif()
  zv_probe_model_tests_left_out(left_out)
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  zv_test_launcher(${name} launcher)
  zv_scan_test_sources(suites classes own_main moc ${ARG_SOURCES})

  if(own_main OR NOT suites OR ARG_OWN)
    # A program of its own (OWN: a test whose process state the folder's others disturb).
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZV_TEST_OUTPUT_DIRECTORY}
      CROSSCOMPILING_EMULATOR "${launcher}")
    zv_test_build_options(${name})
    if(left_out)
      zv_leave_probe_model_program_out(${name})
      return()
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ${labels})
    zv_test_whole(${name} "${ZV_TEST_LAUNCHER}")
    return()
  endif()

  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    list(APPEND sources ${src})
  endforeach()
  zv_test_program_for("${suites}" "${classes}" "${sources}" program)
  add_library(${name} OBJECT ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES ZV_TEST_PART TRUE)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest Threads::Threads)
  if(NOT moc)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  zv_test_build_options(${name})
  # The program links the call's libraries itself as well: what a test program compiles of
  # its own (zv4/testsupport's ResetAllForTest.cpp) sees every layer its calls link.
  target_link_libraries(${program} PRIVATE ${name} ${ARG_LIBS})
  set_property(TARGET ${program} APPEND PROPERTY ZV_TEST_PARTS ${name})
  if(ZV_TEST_LAUNCHER)
    # The program run whole runs its every test under the launcher one call asks for.
    set_property(TARGET ${program} PROPERTY ZV_TEST_WHOLE_LAUNCHER "${ZV_TEST_LAUNCHER}")
  endif()
  set_property(GLOBAL PROPERTY ZV_TEST_PROGRAM_OF_${name} ${program})
  if(left_out)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    zv_leave_probe_model_program_out(${program})
    return()
  endif()

  # This call's suites, run through its own launcher with its own timeout and labels.
  zv_test_suite_filter("${suites}" filter)
  set_target_properties(${program} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${program}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${filter}"
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ${labels})
endfunction()

# Registers the tests of a folder's program that no call's suite filter selects (none, as
# long as the suite names are read right), so that no test is left out.
function(zv_test_program_rest program)
  zv_probe_model_tests_left_out(left_out)
  if(left_out)
    return()
  endif()
  get_property(suites TARGET ${program} PROPERTY ZV_TEST_SUITES)
  zv_test_suite_filter("${suites}" filter)
  zv_test_launcher(${program} launcher)
  set_target_properties(${program} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  zv_in_probe_model_folder(probe_model)
  set(labels)
  if(probe_model)
    set(labels LABELS probe-models)
  endif()
  gtest_discover_tests(${program}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "*-${filter}"
    PROPERTIES TIMEOUT 300 ${labels})
  get_property(whole_launcher TARGET ${program} PROPERTY ZV_TEST_WHOLE_LAUNCHER)
  zv_test_whole(${program} "${whole_launcher}")
endfunction()

# The folders whose test programs drive the probe models (the virtual probe, and the
# debugger's layers on it): scripts/test runs them whole from a sanitizer build (target
# zv_probe_model_tests, label whole-probe-models). Their tests one at a time carry the label
# probe-models: a developer's ctest runs them so, scripts/test leaves them to the sanitized
# whole runs (the CPU time of a run, cmake/ZvBuildCost.cmake).
set(ZV_PROBE_MODEL_TEST_FOLDERS sim zv4/maps zv4/load zv4/chips zv4/targetaccess zv4/debug zv4/cpu
  zv4/frame zv4/app)

# ZV_PROBE_MODEL_TESTS=OFF leaves those programs out of the build's default target and their
# tests out of CTest: scripts/test's plain build, whose probe-model tests run only from the
# sanitizer build, so that it does not compile them twice (their test files were about a fifth
# of the plain build's CPU time). The target zv_probe_model_tests still builds them.
option(ZV_PROBE_MODEL_TESTS
  "Build the probe-model folders' test programs by default and register their tests" ON)

# TRUE in OUT when the folder being read is one of ZV_PROBE_MODEL_TEST_FOLDERS or below one.
function(zv_in_probe_model_folder out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder IN LISTS ZV_PROBE_MODEL_TEST_FOLDERS)
    if(rel STREQUAL folder OR rel MATCHES "^${folder}/")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# TRUE in OUT when the folder being read is a probe-model folder and ZV_PROBE_MODEL_TESTS is
# off: its test programs are built only by name, and their tests are not registered.
function(zv_probe_model_tests_left_out out)
  zv_in_probe_model_folder(probe_model)
  if(probe_model AND NOT ZV_PROBE_MODEL_TESTS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A probe-model test program that ZV_PROBE_MODEL_TESTS=OFF leaves out: not in the default
# target, still in zv_probe_model_tests.
function(zv_leave_probe_model_program_out program)
  set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  get_property(programs GLOBAL PROPERTY ZV_PROBE_MODEL_TEST_PROGRAMS)
  if(NOT program IN_LIST programs)
    set_property(GLOBAL APPEND PROPERTY ZV_PROBE_MODEL_TEST_PROGRAMS ${program})
  endif()
endfunction()

# The test program run whole, as one process, as a test of its own ("whole.<program>",
# label whole): CTest runs each test in a process of its own, so a test that leaves state
# behind (globals, registries, the virtual clock, files) or a memory fault that shows only
# in a later test would never fail there. Label whole-probe-models as well for the programs
# of ZV_PROBE_MODEL_TEST_FOLDERS, which the target zv_probe_model_tests builds.
# A program's ZV_TEST_WHOLE_EXCLUDE names suites (or single tests, Suite.Test) that cannot
# share a process (each of their tests starts what a process binds to once) or that still
# fail there for a cause not found yet: the whole run leaves them out, and CTest still runs
# each of their tests in a process of its own.
function(zv_test_whole program extra_launcher)
  set(ZV_TEST_LAUNCHER ${extra_launcher})
  zv_test_launcher(whole.${program} launcher)
  set(filter)
  if(TARGET ${program})
    get_property(excluded TARGET ${program} PROPERTY ZV_TEST_WHOLE_EXCLUDE)
    if(excluded)
      list(TRANSFORM excluded APPEND ".*" REGEX "^[^.]*$")
      list(JOIN excluded ":" joined)
      set(filter "--gtest_filter=-${joined}")
    endif()
  endif()
  add_test(NAME whole.${program} COMMAND ${launcher} $<TARGET_FILE:${program}> ${filter})
  set(labels whole)
  zv_in_probe_model_folder(probe_model)
  if(probe_model)
    list(APPEND labels whole-probe-models)
    set_property(GLOBAL APPEND PROPERTY ZV_PROBE_MODEL_TEST_PROGRAMS ${program})
  endif()
  set_tests_properties(whole.${program} PROPERTIES TIMEOUT 1800 LABELS "${labels}")
endfunction()

function(zv_probe_model_tests_target)
  # A program built by its name builds what its calls depend on (the stand-in libraries,
  # programs and firmware a test loads): the calls' object libraries pass that on to no one.
  get_property(all GLOBAL PROPERTY ZV_TEST_PROGRAMS)
  foreach(program IN LISTS all)
    get_property(parts TARGET ${program} PROPERTY ZV_TEST_PARTS)
    foreach(part IN LISTS parts)
      get_target_property(deps ${part} MANUALLY_ADDED_DEPENDENCIES)
      if(deps)
        add_dependencies(${program} ${deps})
      endif()
    endforeach()
  endforeach()
  get_property(programs GLOBAL PROPERTY ZV_PROBE_MODEL_TEST_PROGRAMS)
  add_custom_target(zv_probe_model_tests)
  if(programs)
    add_dependencies(zv_probe_model_tests ${programs})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_probe_model_tests_target)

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

# The targets of a folder and of its subfolders (for the checks and settings made once all
# folders are read).
function(zv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zv_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Test-only libraries (the test support folders and libraries inside test folders) are
# compiled with line tables only as well, and only for the programs that link them; run at
# the end of the top folder.
function(zv_test_libraries_options dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$"
       AND (rel MATCHES "(^|/)(tests|testsupport)(/|$)" OR t MATCHES "testsupport"))
      get_target_property(opts ${t} COMPILE_OPTIONS)
      if(NOT opts OR NOT "-g1" IN_LIST opts)
        target_compile_options(${t} PRIVATE ${ZV_TEST_DEBUG_OPTIONS})
      endif()
      # Built when a program built links it, not for its own sake: a test-only library of
      # the probe-model tests is not compiled when ZV_PROBE_MODEL_TESTS leaves them out.
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zv_test_libraries_options(${sub})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_test_libraries_options ${CMAKE_SOURCE_DIR})

# The calls of one test program whose compiles agree share one object library, batched as
# any other target (cmake/ZvBuildCost.cmake): the first such call's takes the others'
# sources, libraries, definitions and dependencies, and each other call's object library is
# left with an empty source, so that what the folder gave it still reaches the program.
# Calls agree when they have the same options, include folders, features and Qt code
# generation, the same libraries among those that bring definitions of their own (not Qt's
# and GoogleTest's module ones), the same definitions without a value (ZV_HAVE_... switches
# that a file tests with #ifdef), and no name defined to two values. Definitions with a
# value (the paths of the programs, firmware and folders a test uses: ZV_SOURCE_DIR,
# ZV4_PROGRAM ...) are joined: a file uses the value of such a name where it needs it and
# none tests whether it is defined. Run after every other deferred step of the top folder
# has set the calls' libraries and Qt code generation.
set(ZV_TEST_MERGE_CALLS ON CACHE BOOL "Compile the agreeing calls of a test program together")
function(zv_test_part_key part out)
  set(key)
  foreach(p COMPILE_OPTIONS INCLUDE_DIRECTORIES COMPILE_FEATURES AUTOMOC AUTOUIC AUTORCC
            AUTOMOC_MOC_OPTIONS CXX_STANDARD PRECOMPILE_HEADERS PRECOMPILE_HEADERS_REUSE_FROM
            UNITY_BUILD)
    get_target_property(v ${part} ${p})
    string(APPEND key "${p}=${v};")
  endforeach()
  zv_test_definitions(${part} defs)
  set(switches)
  foreach(d IN LISTS defs)
    if(NOT d MATCHES "=")
      list(APPEND switches ${d})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES switches)
  list(SORT switches)
  string(APPEND key "SWITCHES=${switches};")
  get_target_property(libs ${part} LINK_LIBRARIES)
  set(defining)
  foreach(lib IN LISTS libs)
    # Qt's and GoogleTest's module definitions (QT_WIDGETS_LIB ...) change no test file.
    if(TARGET ${lib} AND NOT lib MATCHES "^(Qt5|GTest)::")
      get_target_property(ldefs ${lib} INTERFACE_COMPILE_DEFINITIONS)
      if(ldefs)
        list(APPEND defining ${lib})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES defining)
  list(SORT defining)
  string(APPEND key "DEFINING=${defining}")
  set(${out} "${key}" PARENT_SCOPE)
endfunction()
# The compile definitions a target of the build has (none: an empty list).
function(zv_test_definitions target out)
  get_target_property(defs ${target} COMPILE_DEFINITIONS)
  if(NOT defs)
    set(defs)
  endif()
  set(${out} "${defs}" PARENT_SCOPE)
endfunction()
# TRUE in OUT when no name is defined to two values by the two lists of definitions.
function(zv_test_definitions_agree a b out)
  foreach(d IN LISTS a)
    if(d MATCHES "^([^=]+)=")
      set(n ${CMAKE_MATCH_1})
      foreach(e IN LISTS b)
        if(e MATCHES "^([^=]+)=" AND CMAKE_MATCH_1 STREQUAL n AND NOT e STREQUAL d)
          set(${out} FALSE PARENT_SCOPE)
          return()
        endif()
      endforeach()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()
function(zv_test_merge_calls)
  if(NOT ZV_TEST_MERGE_CALLS)
    return()
  endif()
  set(empty ${CMAKE_BINARY_DIR}/zv_test_empty.cpp)
  file(WRITE ${empty} "// A test call whose sources are compiled with another call's.\n")
  get_property(programs GLOBAL PROPERTY ZV_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    get_property(parts TARGET ${program} PROPERTY ZV_TEST_PARTS)
    set(heads)
    foreach(part IN LISTS parts)
      zv_test_part_key(${part} key)
      zv_test_definitions(${part} defs)
      set(head)
      foreach(h IN LISTS heads)
        get_target_property(hkey ${h} ZV_TEST_MERGE_KEY)
        zv_test_definitions(${h} hdefs)
        zv_test_definitions_agree("${defs}" "${hdefs}" agree)
        if(hkey STREQUAL key AND agree)
          set(head ${h})
          break()
        endif()
      endforeach()
      if(NOT head)
        list(APPEND heads ${part})
        set_property(TARGET ${part} PROPERTY ZV_TEST_MERGE_KEY "${key}")
        continue()
      endif()
      get_target_property(src_dir ${part} SOURCE_DIR)
      get_target_property(sources ${part} SOURCES)
      set(absolute)
      foreach(s IN LISTS sources)
        if(NOT IS_ABSOLUTE ${s} AND NOT s MATCHES "^\\$<")
          set(s ${src_dir}/${s})
        endif()
        list(APPEND absolute ${s})
      endforeach()
      set_property(TARGET ${head} APPEND PROPERTY SOURCES ${absolute})
      # The properties themselves, not target_link_libraries: their names (imported targets
      # of the folder) are looked up in the folder both targets are in.
      get_target_property(libs ${part} LINK_LIBRARIES)
      if(libs)
        set_property(TARGET ${head} APPEND PROPERTY LINK_LIBRARIES ${libs})
      endif()
      foreach(d IN LISTS defs)
        get_target_property(hdefs ${head} COMPILE_DEFINITIONS)
        if(NOT d IN_LIST hdefs)
          set_property(TARGET ${head} APPEND PROPERTY COMPILE_DEFINITIONS ${d})
        endif()
      endforeach()
      get_target_property(deps ${part} MANUALLY_ADDED_DEPENDENCIES)
      if(deps)
        add_dependencies(${head} ${deps})
      endif()
      set_property(TARGET ${part} PROPERTY SOURCES ${empty})
      set_target_properties(${part} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF UNITY_BUILD OFF)
    endforeach()
  endforeach()
endfunction()
# Deferred from the top folder's deferred calls, so that it runs after all of them.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL cmake_language DEFER CALL zv_test_merge_calls)
