# The layering check (scripts/check-layers) as a test, and what it reads of the build:
# every library with its folder and the libraries it links (<build>/layers/links.txt, as
# written in the CMake files) and every static library's archive (<build>/layers/archives.txt). Written
# once all folders are read, so that every library is in them.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

function(zv_layers_write)
  zv_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(links "# library<TAB>its folder<TAB>the libraries it links, as written\n")
  set(archives "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|OBJECT|INTERFACE)_LIBRARY$")
      continue()
    endif()
    # A test's part of its folder's test program (zv_add_gtest) is a program, not a library.
    get_property(part TARGET ${t} PROPERTY ZV_TEST_PART)
    if(part)
      continue()
    endif()
    set(items)
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${t} ${prop})
      if(value)
        list(APPEND items ${value})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES items)
    list(JOIN items " " items)
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
    string(APPEND links "${t}\t${dir}\t${items}\n")
    if(type STREQUAL "STATIC_LIBRARY")
      string(APPEND archives "${t}\t$<TARGET_FILE:${t}>\n")
    endif()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers/links.txt "${links}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers/archives.txt CONTENT "${archives}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_layers_write)

add_test(NAME check_layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers
          --root ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR})
set_tests_properties(check_layers PROPERTIES TIMEOUT 300 LABELS layers)
add_test(NAME check_layers_self_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers-test)
set_tests_properties(check_layers_self_test PROPERTIES TIMEOUT 300 LABELS layers)

# The summary of scripts/test: the tests that passed only on a second run.
add_test(NAME test_reruns_self_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/test-reruns-test)
set_tests_properties(test_reruns_self_test PROPERTIES TIMEOUT 120 LABELS scripts)
