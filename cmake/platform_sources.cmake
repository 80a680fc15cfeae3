# kelvo_platform_sources(TARGET NAME...): adds to TARGET the implementation of each component NAME
# for the platform built for, NAME_windows.cc on Windows and NAME_posix.cc elsewhere, from the
# folder of the calling CMakeLists.txt. The components that make system calls have one of each.
function(kelvo_platform_sources target)
  if(WIN32)
    set(platform windows)
  else()
    set(platform posix)
  endif()
  foreach(name IN LISTS ARGN)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}_${platform}.cc)
  endforeach()
endfunction()
