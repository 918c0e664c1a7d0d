# zv_link_components(<target> <library> ...)
# Links libraries that hold components (ZV_COMPONENT) whole, so that every component's
# registration reaches the program although nothing refers to it by name.
function(zv_link_components target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()
