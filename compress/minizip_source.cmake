# minizip comes from zlib's Debian source package, fetched with `apt-get source
# zlib` into the build folder the first time the project is configured; nothing
# of it is kept in the repository. A machine without apt (a native Windows
# build) names an unpacked zlib source tree with -DAMBREL_ZLIB_SOURCE_DIR=...
#
# Sets ZLIB_SOURCE_DIR to the unpacked tree and MINIZIP_DIR to the folder that
# holds zip.c, unzip.c and ioapi.c.
set(AMBREL_ZLIB_SOURCE_DIR "" CACHE PATH "An unpacked zlib source tree (default: fetched with apt-get source)")

if(AMBREL_ZLIB_SOURCE_DIR)
  set(_zlib_tree ${AMBREL_ZLIB_SOURCE_DIR})
else()
  set(_fetch ${CMAKE_BINARY_DIR}/zlib-source)
  if(NOT EXISTS ${_fetch}/tree.txt)
    file(REMOVE_RECURSE ${_fetch})
    file(MAKE_DIRECTORY ${_fetch})
    message(STATUS "Fetching zlib's source package for minizip (apt-get source zlib)")
    execute_process(COMMAND apt-get source zlib
                    WORKING_DIRECTORY ${_fetch}
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    # dpkg-source names the folder it unpacks into ("extracting zlib in zlib-1.2.13.dfsg").
    string(REGEX MATCH "extracting zlib in ([^\r\n]+)" _line "${_out}\n${_err}")
    set(_tree ${_fetch}/${CMAKE_MATCH_1})
    if(NOT _rc EQUAL 0 OR NOT _line OR NOT IS_DIRECTORY ${_tree})
      message(FATAL_ERROR "apt-get source zlib failed (is a deb-src entry enabled? scripts/setup.sh "
                          "adds one; dpkg-dev unpacks it):\n${_out}\n${_err}")
    endif()
    file(WRITE ${_fetch}/tree.txt ${_tree})
  endif()
  file(READ ${_fetch}/tree.txt _zlib_tree)
endif()

set(ZLIB_SOURCE_DIR ${_zlib_tree})
set(MINIZIP_DIR ${_zlib_tree}/contrib/minizip)
foreach(_file zip.c unzip.c ioapi.c zip.h unzip.h ioapi.h)
  if(NOT EXISTS ${MINIZIP_DIR}/${_file})
    message(FATAL_ERROR "minizip's ${_file} is missing in ${MINIZIP_DIR}")
  endif()
endforeach()
get_filename_component(_tree_name ${_zlib_tree} NAME)
message(STATUS "minizip from ${_tree_name}")
