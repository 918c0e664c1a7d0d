# zv_link_components(<target> <library> ...)
# Links libraries that hold components (ZV_COMPONENT) whole, so that every component's
# registration reaches the program although nothing refers to it by name. The whole
# archive goes once, ahead of everything else; the library stays on the ordinary link line
# as well (it may also arrive there through other libraries, repeated for their order),
# where it adds nothing twice.
function(zv_link_components target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ${lib})
    target_link_options(${target} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${lib}>")
  endforeach()
endfunction()
