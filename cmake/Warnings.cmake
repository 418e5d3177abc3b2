# Warnings. Everything compiles with -Wall -Wextra; our own code also with
# -Werror (AMBREL_WERROR, on by default), so that a warning stops the build
# where it is written.
#
# Third-party code keeps its warnings as warnings:
#   - a target of its own: ambrel_third_party(target);
#   - sources of a third party compiled into one of our targets:
#     set_source_files_properties(... PROPERTIES COMPILE_OPTIONS -Wno-error).
# Targets defined outside this source tree (googletest) are never touched.
option(AMBREL_WERROR "Treat warnings in our own code as errors" ON)
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

function(ambrel_third_party target)
  set_target_properties(${target} PROPERTIES AMBREL_THIRD_PARTY ON)
endfunction()

# Adds -Werror to every C and C++ target of this source tree that is not marked
# third-party. Called once, after every folder has been added.
function(ambrel_werror_own_targets)
  if(NOT AMBREL_WERROR)
    return()
  endif()
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${folder}" NORMALIZE ours)
    if(NOT ours)
      continue()
    endif()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(thirdParty ${target} AMBREL_THIRD_PARTY)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
         AND NOT thirdParty)
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
      endif()
    endforeach()
  endwhile()
endfunction()
