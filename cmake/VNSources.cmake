# Source collection. Every folder below the given roots that holds sources
# contributes them; folders named "include" or holding headers become include
# directories, so classes include each other by bare file name.
function(vn_collect_sources out)
  set(_srcs)
  set(_dirs)
  foreach(root ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${root})
      file(GLOB_RECURSE _found CONFIGURE_DEPENDS
           ${CMAKE_SOURCE_DIR}/${root}/*.cpp ${CMAKE_SOURCE_DIR}/${root}/*.h)
      list(APPEND _srcs ${_found})
      foreach(f ${_found})
        if(f MATCHES "\\.h$")
          get_filename_component(d ${f} DIRECTORY)
          list(APPEND _dirs ${d})
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _dirs)
  list(SORT _dirs)
  set(${out} ${_srcs} PARENT_SCOPE)
  set(VN_MODEL_INCLUDE_DIRS ${_dirs} PARENT_SCOPE)
endfunction()
