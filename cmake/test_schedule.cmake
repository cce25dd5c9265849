# Which tests need a core of their own while they run.
#
# Most end-to-end tests spend their time waiting: for a device's flash, a
# timeout, a window's events, a terminal's redraw. Measured on two cores
# (CPU time of each test's process tree in a cgroup, daemons included), the
# terminal, desktop, batch and documentation tests used 1 to 15 % of one
# core over their run; the builds, the Ansible tests and the unit and
# network test programs use a core or more. The waiting ones carry the
# label "waits" (tests/*/CMakeLists.txt name them; not the desktop tests,
# see tests/gtk). Every other test takes slots of the resource "cpus" (one,
# or as many as it runs compilers), so that with the resource file written
# here (one slot a core) ctest runs at most a core's worth of them at once,
# however many waiting tests it runs beside them (ctest -j). Not given the
# resource file on its command line, ctest ignores the slots and -j alone
# counts.
cmake_host_system_information(RESULT DUX_TEST_CORES
                              QUERY NUMBER_OF_LOGICAL_CORES)
file(WRITE ${CMAKE_BINARY_DIR}/test-cores.json
     "{\"version\": {\"major\": 1, \"minor\": 0},\n"
     " \"local\": [{\"cpus\": [{\"id\": \"0\", \"slots\": ${DUX_TEST_CORES}}]}]}\n")

# The test properties of a test program's discovered cases (each needs a
# core).
set(DUX_ON_A_CORE RESOURCE_GROUPS cpus:1)

# The longest tests, with about the seconds each takes on two cores: ctest
# starts them first (their COST) on a fresh build, which has no times of
# earlier runs to go by; started last, one of them would run alone at the
# end.
set(DUX_LONG_TESTS
    Package.build=135 BuildInOddlyNamedFolder=115 TerminalWizard.upgrade=107
    TerminalWizard.segment=107 Package.unprivilegedUpgrade=107
    AnsibleModule.ends=100 AnsibleFleet.two_sites=100
    AnsibleCollection.sanity=75 TerminalWizard.small=75 DocsExamples=45)

# Labels the tests of the calling directory whose names match the regular
# expression WAITING (if given) "waits", and gives every other test that has
# no slots of its own one slot of "cpus". Called at the end of each
# directory that adds tests (cmake_language(DEFER CALL ...)).
function(dux_schedule_tests)
  set(waiting "${ARGV0}")
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(long IN LISTS DUX_LONG_TESTS)
    string(REPLACE "=" ";" long "${long}")
    list(GET long 0 test)
    list(GET long 1 seconds)
    if(test IN_LIST tests)
      set_tests_properties(${test} PROPERTIES COST ${seconds})
    endif()
  endforeach()
  foreach(test IN LISTS tests)
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(waiting AND test MATCHES "${waiting}")
      set_property(TEST ${test} APPEND PROPERTY LABELS waits)
    elseif(NOT groups)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS cpus:1)
    endif()
  endforeach()
endfunction()

# The slots of a test that runs a build with JOBS compilers at once.
function(dux_building_test test jobs)
  if(jobs GREATER DUX_TEST_CORES)
    set(jobs ${DUX_TEST_CORES})
  endif()
  set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS cpus:${jobs})
endfunction()
