# What a build from nothing costs, and the settings that keep it small.
#
# A C++20 source of this suite costs most of its compile time in the headers it parses (the
# standard library alone is some 80 000 lines, Qt's widgets about as much again), not in its
# own code. The settings below parse them fewer times, write less debug information and link
# faster; each was kept because it measured as a gain on a build with the compiler cache off.
#
# Unity builds (ZV_UNITY_BUILD, on by default)
#   Every library's and test program's sources are compiled in batches of
#   ZV_UNITY_BUILD_BATCH_SIZE: one compiler run parses the shared headers once for the batch.
#   The virtual probe's library (11 sources) took 24 s of CPU so against 51 s one by one.
#   The OS-awareness library, its five clashing views and its self-registering windows each
#   still alone, took 114 s against 157 s one by one; the seven sources of the DA14xxx
#   chips' library that neither clash nor register, 8 s against 32 s.
#   Batches of 16: the libraries' sources took 693 s of CPU so against 842 s in batches of
#   8, and a build still has enough compiles for its parallel jobs. The test files of the
#   zv_add_gtest calls of one test program are batched together where the calls agree on
#   what a compile depends on (zv_test_merge_calls in cmake/ZvTesting.cmake: the same
#   options, include folders, switches and Qt code generation; their libraries joined,
#   their path definitions joined where no name gets two values): a full build compiled
#   189 test units one call at a time, 111 so. With the compiler cache off, the debug
#   windows' test program (23 calls) took 73 s of CPU against 224 s call by call; the maps',
#   symbol tables' and SC144xx chips' test programs together 88 s against 155 s.
#   -DZV_TEST_MERGE_CALLS=OFF batches each call on its own again.
#   Sources of one batch share one translation unit, so two of them must not define the same
#   file-local name (a function in an anonymous namespace or a static one, a file-scope
#   using-declaration that makes a name ambiguous, a macro the other one defines differently).
#   Where two do, rename the helper when it is one or two names; otherwise keep the source out
#   of the batches, in the folder that adds it:
#     set_source_files_properties(Foo.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
#   A source added later joins a batch by itself; the batch a source falls in depends on the
#   order of the target's sources, so a clash can show up only when sources are added.
#   -DZV_UNITY_BUILD=OFF builds each source alone (what a clash is checked against).
#   The sources of a static library that register a component (ZV_COMPONENT) are batched
#   only with each other (zv_unity_batch_registrations_apart below): the linker takes an
#   object of a static library only when something refers to it, and a program takes a
#   component only when it links its library whole or uses that component; in a batch with
#   other sources, the registration would ride along with any of them that the program
#   uses. A program that uses one registering source of a library takes the others of its
#   batch with it.
#   Batched so, the registering sources of the 20 libraries that have them took 238 s of
#   CPU against 499 s one by one.
#
# Debug information (ZV_DEBUG_INFO: full or lines)
#   "lines" compiles everything with line tables only (-g1): backtraces, addr2line and
#   breakpoints by file and line still work, and a crash in a test run still names its
#   function and line; what is left out (types and local variables) is what an interactive
#   debugging session needs, for which a developer builds with "full" (the default) or Debug.
#   scripts/test builds with "lines" when it makes the build folder: it cuts the compile time
#   of a source by about a quarter (the virtual probe's option parser: 9.2 s of CPU against
#   12.1 s with full debug information) and shrinks what every link reads.
#
# Linker
#   lld (else gold) links every program and shared library: the default linker took 3.6 s of
#   CPU for the debugger's link against lld's 1.3 s (line tables only), more with full debug
#   information, on each of about a hundred programs and libraries.
#
# Qt code generation
#   AUTOMOC, AUTOUIC and AUTORCC run a generator step per target, which the target's
#   compiles wait for, even when the target has nothing for them to do. After all folders are
#   read, each is turned off on the targets that have nothing for it: no Q_OBJECT, Q_GADGET,
#   Q_NAMESPACE or Q_PLUGIN_METADATA in a source, in the header beside it or in a listed
#   header (moc), no "ui_" include (uic), no .qrc file (rcc).

# Python
#   The tests that are Python scripts (zvtool's checks against the outside tools, the demo
#   sessions, the remote peer) run the interpreter the scripts' CTest commands name. Where
#   python3 on PATH is a version manager's shim (a program that looks up which version to
#   start, each time it starts), that lookup cost 0.9 s of CPU per test against 0.04 s for
#   the interpreter itself, on some 130 tests: the commands name the interpreter the shim
#   picks (its sys.executable), found once here, before any folder looks for Python.

option(ZV_UNITY_BUILD "Compile the sources of a target in batches (cmake/ZvBuildCost.cmake)" ON)
set(ZV_UNITY_BUILD_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")
set(CMAKE_UNITY_BUILD ${ZV_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZV_UNITY_BUILD_BATCH_SIZE})

set(ZV_DEBUG_INFO full CACHE STRING "Debug information: full or lines (line tables only)")
set_property(CACHE ZV_DEBUG_INFO PROPERTY STRINGS full lines)
if(ZV_DEBUG_INFO STREQUAL "lines")
  # Comes after the configuration's -g on the command line, so it is the level that holds.
  add_compile_options(-g1)
elseif(NOT ZV_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "ZV_DEBUG_INFO is full or lines, not '${ZV_DEBUG_INFO}'")
endif()

# Sanitizers (ZV_SANITIZE)
#   A build folder of its own (scripts/test makes build-asan, with clang, for the
#   probe-model test programs; configured by hand, every test runs from it) with
#   AddressSanitizer and UndefinedBehaviorSanitizer in every object: a wrong write or read
#   of memory, or undefined behaviour, ends the process at once with its report, so a test
#   program run whole fails where a fault of one test would only corrupt what a later one
#   sees. No finding is recovered from (-fno-sanitize-recover) and a process that found one
#   exits non-zero; the test environment (ZV_SANITIZER_ENVIRONMENT) leaves out only the leak
#   check, which the processes' deliberate end-of-run leftovers (singletons, Qt's caches)
#   would fail, and keeps 32 MB of freed memory in quarantine and 10 frames of an
#   allocation's stack (a fifth less CPU time for the maps' tests run whole than the
#   defaults, 256 MB and 30).
#   Every report, also one of a program a test starts (pvsim), is written into the build's
#   sanitizer-reports folder, where scripts/test finds it even when the test's second run
#   passed.
#   Compiled at -O1 with line tables only: a report still names file and line, at a
#   fraction of -O2's compile time; the test files at -O0 (cmake/ZvTesting.cmake).
#   clang, which scripts/test chooses for it: it checks more than GCC (a call through a
#   pointer of another function type, which found a probe stand-in's wrong signature), and a
#   sanitized source cost it about two thirds of GCC's CPU time. With GCC the whole suite's
#   sanitizer build had taken 62.5 CPU-minutes (against 31.8 plain) and its every test, each
#   alone and each program whole, 60.1: twice what a run of scripts/test may take.
#   What scripts/test costs with its sanitized pass (a fresh clone, compiler cache off, an idle
#   8-core machine, half the cores at work): 16.4 CPU-minutes for the sanitized build of the
#   probe-model programs and 7.6 for their whole runs, against 19.5 for the plain build, which
#   leaves those programs out (ZV_PROBE_MODEL_TESTS, about 5 more when it builds them), and
#   8.6 for the plain tests: 52.1 in all, 20 minutes on the clock. Run one test at a time from
#   the plain build as well, the probe-model tests took about 13 more.
option(ZV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(ZV_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:malloc_context_size=10:quarantine_size_mb=32:log_path=${CMAKE_BINARY_DIR}/sanitizer-reports/asan"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=${CMAKE_BINARY_DIR}/sanitizer-reports/ubsan")
if(ZV_SANITIZE)
  # After the configuration's -O2 -g on the command line, so these are what hold.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang links its sanitizer runtime statically into programs only: shared libraries
    # linked with --no-undefined (the probe library, ...) need the runtime's shared library,
    # as GCC's builds use theirs, found where this clang keeps it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE zv_clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libasan -Wl,-rpath,${zv_clang_runtime_dir})
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/sanitizer-reports)
endif()

# A plug-in (a module library) checks no object's dynamic type: the check names the type
# information of the host's classes it uses (ZvViewForm), which stays in Zv4, as Zv4 exports
# no symbols, so the plug-in would not load. Run once all folders are read.
function(zv_sanitize_plugins)
  zv_targets_below(${CMAKE_SOURCE_DIR} targets)  # cmake/ZvTesting.cmake
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      target_compile_options(${t} PRIVATE -fno-sanitize=vptr)
    endif()
  endforeach()
endfunction()
if(ZV_SANITIZE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_sanitize_plugins)
endif()

find_program(ZV_LLD_LINKER ld.lld)
find_program(ZV_GOLD_LINKER ld.gold)
if(ZV_LLD_LINKER)
  set(ZV_LINKER lld)
elseif(ZV_GOLD_LINKER)
  set(ZV_LINKER gold)
endif()
if(ZV_LINKER)
  add_link_options(-fuse-ld=${ZV_LINKER})
endif()

# TRUE in OUT when one of the files holds one of the patterns (a regular expression).
function(zv_files_match regex out)
  foreach(f IN LISTS ARGN)
    if(EXISTS ${f} AND NOT IS_DIRECTORY ${f})
      file(STRINGS ${f} hits REGEX "${regex}" LIMIT_COUNT 1)
      if(hits)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Turns AUTOMOC, AUTOUIC and AUTORCC off on the targets of the build that have nothing for
# them to do; run once all folders are read.
function(zv_trim_autogen)
  # What a source, the header beside it or a listed header holds when the generator has
  # work: moc's macros, uic's generated header.
  set(AUTOMOC_needs "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|\\.moc\"")
  set(AUTOUIC_needs "#[ \t]*include[ \t]*[<\"]ui_")
  zv_targets_below(${CMAKE_SOURCE_DIR} targets)  # cmake/ZvTesting.cmake
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(src_dir ${t} SOURCE_DIR)
    set(files)
    set(qrc FALSE)
    foreach(s IN LISTS sources)
      if(s MATCHES "^\\$<")
        # A generator expression (objects of another target): nothing to scan.
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${s})
        set(s ${src_dir}/${s})
      endif()
      if(s MATCHES "\\.qrc$")
        set(qrc TRUE)
      endif()
      list(APPEND files ${s})
      get_filename_component(d ${s} DIRECTORY)
      get_filename_component(base ${s} NAME_WE)
      foreach(ext h hpp hh hxx)
        list(APPEND files ${d}/${base}.${ext} ${d}/${base}_p.${ext})
      endforeach()
    endforeach()
    foreach(generator AUTOMOC AUTOUIC)
      get_target_property(on ${t} ${generator})
      if(on)
        zv_files_match("${${generator}_needs}" needed ${files})
        if(NOT needed)
          set_target_properties(${t} PROPERTIES ${generator} OFF)
        endif()
      endif()
    endforeach()
    if(NOT qrc)
      set_target_properties(${t} PROPERTIES AUTORCC OFF)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_trim_autogen)

# Batches the sources of a static library that register a component (ZV_COMPONENT) only
# with each other: the library's other sources are batched as before, its registering ones
# in batches of their own. Unity build mode GROUP, with the batches named here in the order
# of the target's sources; a source kept out of the batches stays alone.
function(zv_unity_batch_registrations_apart)
  zv_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(unity ${t} UNITY_BUILD)
    get_target_property(mode ${t} UNITY_BUILD_MODE)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR NOT unity OR mode STREQUAL "GROUP")
      continue()
    endif()
    get_target_property(size ${t} UNITY_BUILD_BATCH_SIZE)
    if(NOT size OR size LESS 1)
      set(size ${ZV_UNITY_BUILD_BATCH_SIZE})
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(src_dir ${t} SOURCE_DIR)
    set(plain_cxx)
    set(plain_c)
    set(registering)
    foreach(s IN LISTS sources)
      if(s MATCHES "^\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx|c)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${s})
        set(s ${src_dir}/${s})
      endif()
      get_source_file_property(skip ${s} TARGET_DIRECTORY ${t} SKIP_UNITY_BUILD_INCLUSION)
      if(skip)
        continue()
      endif()
      if(s MATCHES "\\.c$")
        list(APPEND plain_c ${s})
        continue()
      endif()
      zv_files_match("ZV_COMPONENT\\(" registers ${s})
      if(registers)
        list(APPEND registering ${s})
      else()
        list(APPEND plain_cxx ${s})
      endif()
    endforeach()
    if(NOT registering)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD_MODE GROUP)
    foreach(kind plain_cxx plain_c registering)
      set(n 0)
      foreach(s IN LISTS ${kind})
        math(EXPR batch "${n} / ${size}")
        set_source_files_properties(${s} TARGET_DIRECTORY ${t}
          PROPERTIES UNITY_GROUP "${t}_${kind}_${batch}")
        math(EXPR n "${n} + 1")
      endforeach()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_unity_batch_registrations_apart)

# The interpreter python3 on PATH starts (itself, or the one a shim picks), for every
# find_package(Python3) of the folders.
if(NOT DEFINED Python3_EXECUTABLE)
  find_program(ZV_PYTHON3_ON_PATH python3)
  if(ZV_PYTHON3_ON_PATH)
    execute_process(COMMAND ${ZV_PYTHON3_ON_PATH} -c "import sys; print(sys.executable)"
      OUTPUT_VARIABLE zv_python3 OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zv_python3_rc)
    if(zv_python3_rc EQUAL 0 AND IS_ABSOLUTE "${zv_python3}" AND EXISTS "${zv_python3}")
      set(Python3_EXECUTABLE "${zv_python3}" CACHE FILEPATH "The Python interpreter of the tests")
    endif()
  endif()
endif()
