# Platform files are named foo_win32.cpp / foo_posix.cpp beside one portable header;
# this adds the one that matches the target.
function(tvx_platform_sources target)
  foreach(stem IN LISTS ARGN)
    if(WIN32)
      target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_win32.cpp)
    else()
      target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_posix.cpp)
    endif()
  endforeach()
endfunction()
