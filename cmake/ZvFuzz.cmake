# libFuzzer harnesses, built with clang whatever the suite's compiler is: the sources under
# test are compiled again with coverage, AddressSanitizer and UndefinedBehaviorSanitizer and
# linked with the suite's own libraries they call.
find_program(ZV_FUZZ_CLANGXX NAMES clang++ clang++-14)

# Sets OUT to TRUE when clang can link a libFuzzer program (its run time comes with
# libclang-rt-14-dev). Probed once per build folder.
function(zv_fuzzer_possible out)
  if(NOT ZV_FUZZ_CLANGXX)
    set(${out} FALSE PARENT_SCOPE)
    return()
  endif()
  if(NOT DEFINED ZV_FUZZ_LINKS)
    set(probe ${CMAKE_BINARY_DIR}/fuzzprobe/probe.cpp)
    file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(COMMAND ${ZV_FUZZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}
                            -o ${CMAKE_BINARY_DIR}/fuzzprobe/probe
                    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(ZV_FUZZ_LINKS TRUE CACHE INTERNAL "clang links libFuzzer programs")
    else()
      set(ZV_FUZZ_LINKS FALSE CACHE INTERNAL "clang links libFuzzer programs")
      message(STATUS "clang cannot link a libFuzzer program: the fuzzers are left out")
    endif()
  endif()
  set(${out} ${ZV_FUZZ_LINKS} PARENT_SCOPE)
endfunction()

# zv_add_fuzzer(NAME program SOURCES files... [INCLUDES dirs...] [LIBS static-targets...]
#               [SYSTEM_LIBS link-items...] [DEPENDS files-or-targets...])
# Builds <build>/tests/<program> (target of the same name, part of ALL). The platform
# library, Qt Core and the system libraries the platform calls are always linked.
# The harness (the sources of the calling folder) is compiled on its own; the sources under
# test are compiled in unity batches of ZV_UNITY_BUILD_BATCH_SIZE, as the suite's own
# libraries are (cmake/ZvBuildCost.cmake), except those their folder keeps out of the
# batches. Header dependencies are read from the compiler; a source or batch that two
# fuzzers of a folder compile with the same include folders is compiled once for both.
function(zv_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;INCLUDES;LIBS;SYSTEM_LIBS;DEPENDS" ${ARGN})
  get_target_property(qt_includes Qt5::Core INTERFACE_INCLUDE_DIRECTORIES)
  set(includes ${F_INCLUDES} ${CMAKE_SOURCE_DIR}/platform ${qt_includes})
  list(TRANSFORM includes PREPEND -I)
  set(flags -std=c++20 -g1 -O1 -fno-omit-frame-pointer -fPIC
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  set(libs)
  foreach(lib IN LISTS F_LIBS ITEMS zv_platform zv_program_start zv_private_folder zv_bounded_io)
    list(APPEND libs $<TARGET_FILE:${lib}>)
  endforeach()
  set(objects)
  list(FILTER F_SOURCES INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  # What is compiled: each alone source, and each batch as a generated file that includes
  # its sources in order.
  set(alone)
  set(batch)
  set(batches)
  foreach(src IN LISTS F_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    get_filename_component(dir ${src} DIRECTORY)
    set(skip FALSE)
    if(NOT ZV_UNITY_BUILD OR dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      set(skip TRUE)
    elseif(EXISTS ${dir}/CMakeLists.txt)
      get_source_file_property(skip ${src} DIRECTORY ${dir} SKIP_UNITY_BUILD_INCLUSION)
    endif()
    if(skip)
      list(APPEND alone ${src})
      continue()
    endif()
    list(APPEND batch ${src})
    list(LENGTH batch n)
    if(n EQUAL ZV_UNITY_BUILD_BATCH_SIZE)
      list(JOIN batch "|" joined)
      list(APPEND batches "${joined}")
      set(batch)
    endif()
  endforeach()
  list(LENGTH batch n)
  if(n EQUAL 1)
    list(APPEND alone ${batch})  # a batch of one is that source alone
  elseif(batch)
    list(JOIN batch "|" joined)
    list(APPEND batches "${joined}")
  endif()
  set(units)
  foreach(src IN LISTS alone)
    get_filename_component(stem ${src} NAME_WE)
    string(MD5 key "${src};${includes}")
    string(SUBSTRING ${key} 0 10 key)
    list(APPEND units "${stem}-${key}|${src}")
  endforeach()
  foreach(joined IN LISTS batches)
    string(REPLACE "|" ";" members "${joined}")
    string(MD5 key "${joined};${includes}")
    string(SUBSTRING ${key} 0 10 key)
    set(unity ${CMAKE_CURRENT_BINARY_DIR}/fuzzobj/unity-${key}.cpp)
    set(text "// Generated: sources under test compiled together for the fuzzers.\n")
    foreach(m IN LISTS members)
      string(APPEND text "#include \"${m}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${unity} CONTENT "${text}" @ONLY)
    list(APPEND units "unity-${key}|${unity}|${joined}")
  endforeach()
  foreach(unit IN LISTS units)
    string(REPLACE "|" ";" parts "${unit}")
    list(POP_FRONT parts name src)
    set(deps ${src} ${parts})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/fuzzobj/${name}.o)
    get_property(made DIRECTORY PROPERTY ZV_FUZZ_OBJECTS)
    if(NOT obj IN_LIST made)
      set_property(DIRECTORY APPEND PROPERTY ZV_FUZZ_OBJECTS ${obj})
      add_custom_command(OUTPUT ${obj}
        COMMAND ${ZV_FUZZ_CLANGXX} ${flags} ${includes} -MD -MF ${obj}.d -c ${src} -o ${obj}
        DEPENDS ${deps} ${F_DEPENDS}
        DEPFILE ${obj}.d
        COMMAND_EXPAND_LISTS
        COMMENT "Compiling ${name} for the fuzzers with clang")
    endif()
    list(APPEND objects ${obj})
  endforeach()
  set(link_flags)
  if(ZV_LINKER)
    set(link_flags -fuse-ld=${ZV_LINKER})  # the build's own linker (ZvBuildCost.cmake)
  endif()
  set(fuzzer ${ZV_TEST_OUTPUT_DIRECTORY}/${F_NAME})
  add_custom_command(OUTPUT ${fuzzer}
    COMMAND ${ZV_FUZZ_CLANGXX} ${flags} ${link_flags} ${objects} ${libs} $<TARGET_FILE:Qt5::Core>
            ${F_SYSTEM_LIBS} -lsodium -licuuc -lpthread -ldl -o ${fuzzer}
    DEPENDS ${objects} ${F_DEPENDS} ${F_LIBS} zv_platform zv_private_folder zv_bounded_io
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the fuzzer ${F_NAME} with clang")
  add_custom_target(${F_NAME} ALL DEPENDS ${fuzzer})
endfunction()

# zv_add_fuzz_test(NAME test FUZZER program RUNS n [SEEDS dir] [LABELS labels...])
# A CTest entry that runs the fuzzer for a fixed amount of work: RUNS inputs (the seeds
# count among them) from a fixed -seed and a corpus folder that starts empty at every run,
# so that a run does the same work and finds the same faults each time it is run. RUNS is
# chosen so that a run costs a few seconds here. Leak detection is on and every undefined
# behaviour is fatal; any crash, sanitizer report, leak, time-out or memory blow-up fails
# the test, and the input that caused it is kept in <build>/<folder>/<program>.artifacts.
# To fuzz longer by hand (random seed, corpus kept):
#   build/tests/<program> -max_total_time=600 CORPUS_DIR [SEEDS_DIR]
function(zv_add_fuzz_test)
  cmake_parse_arguments(T "" "NAME;FUZZER;SEEDS;RUNS" "LABELS" ${ARGN})
  if(NOT T_RUNS)
    message(FATAL_ERROR "zv_add_fuzz_test(${T_NAME}): RUNS is required")
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${T_FUZZER}.run)
  set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/${T_FUZZER}.artifacts/)
  file(MAKE_DIRECTORY ${artifacts})
  add_test(NAME ${T_NAME}
    COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/cmake/zv_fuzz_run.sh ${work}
            ${ZV_TEST_OUTPUT_DIRECTORY}/${T_FUZZER} -runs=${T_RUNS} -seed=1 -timeout=10
            -rss_limit_mb=1024 -artifact_prefix=${artifacts} ${T_SEEDS})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300 LABELS "${T_LABELS}"
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
