# Loading system libraries only from System32.
#
# Windows resolves a program's imports from its own folder first, except for
# the KnownDLLs (kernel32, user32, advapi32, ...), which always come from
# System32. A library outside that list, planted beside Ambrel.exe in a folder
# the user can write, would run with the program's rights, elevated ones too.
# So every system library outside the KnownDLLs is delay-loaded: the program
# or library names it in its delay-import table, and the delay-load hook
# (handles/src/dll_search.cpp) loads it from System32 by the first call.
# scripts/check_imports.sh keeps the normal imports to the KnownDLLs.
#
# ambrel_delay_load_system_libraries(NAME...) makes, at configure time, a delay
# import library of each MinGW import library libNAME.a (its functions; a
# delay-loaded library cannot give data) and an imported target NAME for it, so
# every target_link_libraries(... NAME ...) of the tree links the delay form.
#
# ambrel_safe_dll_search(TARGET...) links the delay-load hook into each shipped
# program and library; the programs also call LSSearchDllsInSystem32Only()
# (handles/dll_search.h) first thing.

# The 64-bit delay import libraries come from dlltool. Its 32-bit ones cannot
# be used: the 32-bit linker drops the load stub of an import member whose
# jump symbol nobody calls directly, and code built against the Windows
# headers calls only through the "__imp_" pointer; that pointer then starts
# out 0 and the first call jumps there. The 32-bit delay imports are therefore
# written here as ordinary objects (ambrel_write_delay_lib_i686), which the
# linker keeps whole.

# The functions ("T" symbols) of a MinGW import library, as the linker sees them.
function(ambrel_import_library_functions library out)
  execute_process(COMMAND ${AMBREL_MINGW_TRIPLE}-nm ${library} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  # A function has a thunk ("T name"); data has only its "__imp_" pointer.
  string(REGEX MATCHALL "[^\n]* T [^\n]*" lines "${symbols}")
  set(functions)
  foreach(line ${lines})
    string(REGEX REPLACE ".* T " "" symbol "${line}")
    list(APPEND functions ${symbol})
  endforeach()
  list(REMOVE_DUPLICATES functions)
  set(${out} ${functions} PARENT_SCOPE)
endfunction()

function(ambrel_write_delay_lib_dlltool name dir functions)
  set(def "LIBRARY ${name}.dll\nEXPORTS\n")
  foreach(symbol ${functions})
    string(APPEND def "  ${symbol}\n")
  endforeach()
  file(WRITE ${dir}/${name}.def "${def}")
  execute_process(COMMAND ${AMBREL_MINGW_TRIPLE}-dlltool --input-def ${dir}/${name}.def
                          --output-delaylib ${dir}/lib${name}_delay.a --dllname ${name}.dll
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# One object per function, so a module links only the functions it calls, plus
# a head (the load stub shared by all, the descriptor that
# __delayLoadHelper2 reads, the module handle) and a tail that ends the two
# tables. The tables are ordered by section name: ".._a" head, ".._b" one entry
# per function, ".._c" the terminating zero; the helper finds a function's
# name by its entry's place in the address table.
function(ambrel_write_delay_lib_i686 name dir functions)
  set(src ${dir}/${name}_i686)
  file(REMOVE_RECURSE ${src})
  file(MAKE_DIRECTORY ${src})
  set(iat ".data$dlyiat_${name}")
  set(int ".rdata$dlyint_${name}")
  file(WRITE ${src}/head.s "	.text
	.globl	___delay_load_${name}
___delay_load_${name}:
	pushl	%ecx
	pushl	%edx
	pushl	%eax
	pushl	$__DELAY_IMPORT_DESCRIPTOR_${name}
	call	___delayLoadHelper2@8
	popl	%edx
	popl	%ecx
	jmp	*%eax
	.section .rdata$dlydesc,\"dr\"
	.p2align 2
	.globl	__DELAY_IMPORT_DESCRIPTOR_${name}
__DELAY_IMPORT_DESCRIPTOR_${name}:
	.long	1
	.rva	.Ldll_name, .Ldll_handle, __DELAY_IAT_${name}, __DELAY_INT_${name}
	.long	0, 0, 0
	.long	__DELAY_END_${name}
.Ldll_name:
	.asciz	\"${name}.dll\"
	.data
	.p2align 2
.Ldll_handle:
	.long	0
	.section ${iat}_a,\"dw\"
	.p2align 2
__DELAY_IAT_${name}:
	.section ${int}_a,\"dr\"
	.p2align 2
__DELAY_INT_${name}:
")
  file(WRITE ${src}/tail.s "	.section ${iat}_c,\"dw\"
	.p2align 2
	.long	0
	.section ${int}_c,\"dr\"
	.p2align 2
	.globl	__DELAY_END_${name}
__DELAY_END_${name}:
	.long	0
")
  set(sources head.s tail.s)
  set(index 0)
  foreach(symbol ${functions})
    string(REGEX REPLACE "^_" "" imported "${symbol}")   # 32-bit C names carry a leading "_"
    string(REGEX REPLACE "@[0-9]+$" "" imported "${imported}")  # the DLL exports stdcall "F@8" as "F"
    file(WRITE ${src}/f${index}.s "	.text
	.globl	${symbol}
	.p2align 2
${symbol}:
	jmp	*__imp_${symbol}
.Lload:
	movl	$__imp_${symbol}, %eax
	jmp	___delay_load_${name}
	.section ${iat}_b,\"dw\"
	.p2align 2
	.globl	__imp_${symbol}
__imp_${symbol}:
	.long	.Lload
	.section ${int}_b,\"dr\"
	.p2align 2
	.rva	.Lname
	.section .rdata$dlyname,\"dr\"
	.p2align 1
.Lname:
	.short	0
	.asciz	\"${imported}\"
")
    list(APPEND sources f${index}.s)
    math(EXPR index "${index} + 1")
  endforeach()
  # One compiler run assembles them all, each into its own object beside it.
  execute_process(COMMAND ${CMAKE_C_COMPILER} -c ${sources} WORKING_DIRECTORY ${src} COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE ".s" ".o" objects "${sources}")
  file(REMOVE ${dir}/lib${name}_delay.a)
  execute_process(COMMAND ${AMBREL_MINGW_TRIPLE}-ar rcs ${dir}/lib${name}_delay.a ${objects}
                  WORKING_DIRECTORY ${src} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(ambrel_delay_load_system_libraries)
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  file(MAKE_DIRECTORY ${dir})
  foreach(name ${ARGN})
    find_library(AMBREL_IMPORT_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
    ambrel_import_library_functions(${AMBREL_IMPORT_${name}} functions)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      ambrel_write_delay_lib_i686(${name} ${dir} "${functions}")
    else()
      ambrel_write_delay_lib_dlltool(${name} ${dir} "${functions}")
    endif()
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${dir}/lib${name}_delay.a)
  endforeach()
endfunction()

function(ambrel_safe_dll_search)
  foreach(target ${ARGN})
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/handles/src/dll_search.cpp)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/handles/include)
  endforeach()
endfunction()
