# zv_link_components(<target> <library> ...)
# Links libraries that hold components (ZV_COMPONENT) whole, so that every component's
# registration reaches the program although nothing refers to it by name. The whole
# archive goes once, ahead of everything else; the library stays on the ordinary link line
# as well (it may also arrive there through other libraries, repeated for their order),
# where it adds nothing twice.
# A test's name goes to the test program it is built into (zv_add_gtest), once per library.
function(zv_link_components target)
  zv_test_program(${target} program)
  if(NOT program STREQUAL target)
    target_link_libraries(${target} PRIVATE ${ARGN})  # for the test's own compile
    set(target ${program})
  endif()
  get_property(done TARGET ${target} PROPERTY ZV_LINKED_COMPONENTS)
  foreach(lib IN LISTS ARGN)
    if(lib IN_LIST done)
      continue()
    endif()
    set_property(TARGET ${target} APPEND PROPERTY ZV_LINKED_COMPONENTS ${lib})
    target_link_libraries(${target} PRIVATE ${lib})
    target_link_options(${target} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${lib}>")
  endforeach()
endfunction()

# zv_module_library(<library> <source> ...)
# A library of debug or CPU modules (zv4/debug/*, zv4/cpu/*) whose registration sources
# (the ZV_COMPONENT bodies) are kept apart in an object library <library>_components: the
# library itself stays an ordinary one that layers above link for its headers, and the
# registrations reach every program that links the modules (zv_link_modules), whole.
function(zv_module_library lib)
  add_library(${lib}_components OBJECT ${ARGN})
  target_link_libraries(${lib}_components PUBLIC ${lib})
  set_property(GLOBAL APPEND PROPERTY ZV_MODULE_LIBRARIES ${lib}_components)
endfunction()

# zv_link_modules(<target>)
# Links the debug and CPU modules of this build, with their registrations, into a program
# or test. The link is made once every folder has joined the build (at the end of the top
# folder), so that a test of a lower layer gets the modules of the layers above as well.
function(zv_link_modules target)
  # A test's name goes to the test program it is built into (zv_add_gtest), once; the test's
  # own compile sees the modules' headers.
  zv_test_program(${target} program)
  if(NOT program STREQUAL target)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL zv_link_modules_headers [[${target}]])")
    set(target ${program})
  endif()
  get_property(done TARGET ${target} PROPERTY ZV_MODULES_LINKED)
  if(done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY ZV_MODULES_LINKED TRUE)
  # The deferred call's arguments are read when it runs: the target's name goes in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL zv_link_modules_now [[${target}]])")
endfunction()
function(zv_link_modules_headers target)
  get_property(libs GLOBAL PROPERTY ZV_MODULE_LIBRARIES)
  list(TRANSFORM libs REPLACE "_components$" "")
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()
function(zv_link_modules_now target)
  get_property(libs GLOBAL PROPERTY ZV_MODULE_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()
