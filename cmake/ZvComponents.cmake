# zv_link_components(<target> <library> ...)
# Links libraries that hold components (ZV_COMPONENT) whole, so that every component's
# registration reaches the program although nothing refers to it by name. The archive is
# named once more as a plain library: a library also reached through others (zv_frame
# through zv_load ...) may then be linked whole as well, which a link feature refuses.
function(zv_link_components target)
  foreach(lib IN LISTS ARGN)
    target_link_options(${target} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endfunction()
