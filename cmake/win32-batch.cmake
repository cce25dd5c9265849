# dux-upgrade-batch.exe: the batch program on Windows, a console program.
# Its core (platform/batch/*.cpp) knows no operating system; the system
# layer is platform/batch/win32. Each device runs in a process of its own:
# this same program, started with --device-process, runs the wizard's core
# on the Windows backend (dux_win32: sockets, threads, the device lock's
# named mutex) with the batch frontend on the dialogs engine, not the
# Windows dialogs.
#
# The engine and the batch frontend use std::mutex, which only the posix
# threads flavour of Debian's mingw-w64 compiler provides: the program is
# built by the toolchains of that flavour only (cmake/mingw-i686-posix.cmake,
# cmake/mingw-x86_64.cmake). Included by cmake/win32.cmake.

# The JSON library is header-only: its folder of the build machine, alone,
# on the include path (never /usr/include whole, whose C library headers are
# not Windows').
set(DUX_JSON_INCLUDE "${CMAKE_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${DUX_JSON_INCLUDE}")
file(CREATE_LINK /usr/include/nlohmann "${DUX_JSON_INCLUDE}/nlohmann" SYMBOLIC)

file(GLOB DUX_BATCH_CORE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/platform/batch/*.cpp)
file(GLOB DUX_DIALOGS_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/platform/dialogs/*.cpp)

# The dialogs engine: the wizard's dialogs as records that a frontend
# answers (the batch frontend here).
add_library(dux_dialogs_win STATIC ${DUX_DIALOGS_SOURCES})
target_link_libraries(dux_dialogs_win PUBLIC dux_resources dux_win32)
dux_warnings(dux_dialogs_win)

# The core and the system layer in one library: they call each other.
add_library(dux_batch_win STATIC ${DUX_BATCH_CORE_SOURCES}
  platform/batch/win32/clock.cpp platform/batch/win32/devices.cpp
  platform/batch/win32/entry.cpp platform/batch/win32/report_file.cpp
  platform/batch/win32/signals.cpp platform/batch/win32/system.cpp)
target_include_directories(dux_batch_win PUBLIC ${CMAKE_SOURCE_DIR}
                           SYSTEM PUBLIC "${DUX_JSON_INCLUDE}")
# No exceptions in our code: a misuse of the JSON library ends the process.
target_compile_definitions(dux_batch_win PUBLIC JSON_NOEXCEPTION)
target_link_libraries(dux_batch_win PUBLIC dux_core dux_dialogs_win dux_win32
                      bcrypt ws2_32)
target_compile_definitions(dux_batch_win
                           PRIVATE DUX_BATCH_VERSION="${PROJECT_VERSION}")
dux_warnings(dux_batch_win)

add_executable(dux-upgrade-batch platform/batch/win32/main.cpp)
# wmain: the command line as the system's wide text, not the code page's.
target_link_options(dux-upgrade-batch PRIVATE -municode)
target_link_libraries(dux-upgrade-batch PRIVATE dux_batch_win)
dux_win32_resources(dux-upgrade-batch "${DUX_IMG_TARGET}"
                    "${DUX_IMG_TRANSITION}")
dux_warnings(dux-upgrade-batch)

if(DUX_BUILD_TESTS)
  # The same program with the clock double (tests/wine/batch_fast_clock_main.cpp).
  add_executable(dux-upgrade-batch-fastclock tests/wine/batch_fast_clock_main.cpp)
  target_link_options(dux-upgrade-batch-fastclock PRIVATE -municode)
  target_link_libraries(dux-upgrade-batch-fastclock PRIVATE dux_batch_win)
  dux_win32_resources(dux-upgrade-batch-fastclock "${DUX_IMG_TARGET}"
                      "${DUX_IMG_TRANSITION}")
  dux_warnings(dux-upgrade-batch-fastclock)
endif()
