# GoogleTest, compiled for each target from Debian's source package, and the
# helper that turns a test program into ctest tests (natively or through Wine).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # One warm Wine session for the whole run (see scripts/wine-start.sh).
  add_test(NAME wine.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-start.sh ${AMBREL_WINEPREFIX})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME wine.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-stop.sh ${AMBREL_WINEPREFIX})
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# The locks of tests/CMakeLists.txt (AMBREL_TEST_LOCKS, each lock's tests in
# AMBREL_LOCK_<lock>; the tests of AMBREL_RUN_ALONE run with no other) on every
# test of the calling directory, added to the locks the directory gave them
# itself; run at the end of the directory, when all its tests and their
# properties exist.
function(ambrel_apply_test_locks)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(locks TEST ${test} PROPERTY RESOURCE_LOCK)
    foreach(lock IN LISTS AMBREL_TEST_LOCKS)
      if(test IN_LIST AMBREL_LOCK_${lock})
        list(APPEND locks ${lock})
      endif()
    endforeach()
    if(locks)
      list(REMOVE_DUPLICATES locks)
      set_property(TEST ${test} PROPERTY RESOURCE_LOCK ${locks})
    endif()
    if(test IN_LIST AMBREL_RUN_ALONE)
      set_property(TEST ${test} PROPERTY RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

function(ambrel_defer_test_locks)
  get_property(deferred DIRECTORY PROPERTY AMBREL_TEST_LOCKS_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY AMBREL_TEST_LOCKS_DEFERRED TRUE)
    cmake_language(DEFER CALL ambrel_apply_test_locks)
  endif()
endfunction()

# ambrel_add_gtest(NAME SOURCES ... [LIBS ...])
function(ambrel_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  if(CMAKE_CROSSCOMPILING)
    # A Wine start per test case would cost seconds each: run the program once.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
                         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    ambrel_defer_test_locks()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
