# Cross build for 32-bit Windows with Debian's mingw-w64 in the posix
# threads flavour: the test programs of the i686 build, run under wine32.
# The scripted test frontend uses std::mutex, which only that flavour of
# this compiler provides; the program itself is built by
# cmake/mingw-i686.cmake (the win32 flavour) and uses neither.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DUX_MINGW_TRIPLET i686-w64-mingw32)
set(DUX_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
