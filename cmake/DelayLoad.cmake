# Loading system libraries only from System32.
#
# Windows resolves a program's imports from its own folder first, except for
# the KnownDLLs (kernel32, user32, advapi32, ...), which always come from
# System32. A library outside that list, planted beside Ambrel.exe in a folder
# the user can write, would run with the program's rights, elevated ones too.
# So every system library outside the KnownDLLs is delay-loaded: the program
# or library names it in its delay-import table, and the delay-load hook
# (common/handles/src/dll_search.cpp) loads it from System32 by the first call.
# scripts/check_imports.sh keeps the normal imports to the KnownDLLs.
#
# ambrel_delay_load_system_libraries(NAME...) makes, at configure time, a delay
# import library of each MinGW import library libNAME.a (its functions; a
# delay-loaded library cannot give data) and an imported target NAME for it, so
# every target_link_libraries(... NAME ...) of the tree links the delay form.
#
# ambrel_safe_dll_search(TARGET...) links the delay-load hook into each shipped
# program and library; the programs also call LSSearchDllsInSystem32Only()
# (ls/dll_search.h) first thing.

function(ambrel_delay_load_system_libraries)
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  file(MAKE_DIRECTORY ${dir})
  foreach(name ${ARGN})
    find_library(AMBREL_IMPORT_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
    execute_process(COMMAND ${AMBREL_MINGW_TRIPLE}-nm ${AMBREL_IMPORT_${name}}
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    # A function has a thunk ("T name"); data has only its "__imp_" pointer.
    string(REGEX MATCHALL "[^\n]* T [^\n]*" functions "${symbols}")
    set(def "LIBRARY ${name}.dll\nEXPORTS\n")
    foreach(line ${functions})
      string(REGEX REPLACE ".* T " "" symbol "${line}")
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        string(REGEX REPLACE "^_" "" symbol "${symbol}")  # 32-bit names carry a leading "_"
      endif()
      string(APPEND def "  ${symbol}\n")
    endforeach()
    file(WRITE ${dir}/${name}.def "${def}")
    # "--kill-at": the 32-bit stdcall name "F@8" is imported as "F".
    execute_process(COMMAND ${AMBREL_MINGW_TRIPLE}-dlltool --kill-at --input-def ${dir}/${name}.def
                            --output-delaylib ${dir}/lib${name}_delay.a --dllname ${name}.dll
                    COMMAND_ERROR_IS_FATAL ANY)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${dir}/lib${name}_delay.a)
  endforeach()
endfunction()

function(ambrel_safe_dll_search)
  foreach(target ${ARGN})
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/common/handles/src/dll_search.cpp)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/common/handles/include)
  endforeach()
endfunction()
