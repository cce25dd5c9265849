# The core (app/ process/ ui/ firmware/ web/ tftp/) and resources/, the same
# sources on every platform: included by CMakeLists.txt for Linux and by
# cmake/win32.cmake for Windows, each of which then links dux_core to its
# backend. The fuzz targets compile the same lists again with their own
# flags (tests/fuzz).

file(GLOB DUX_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/app/*.cpp ${CMAKE_SOURCE_DIR}/process/*.cpp
  ${CMAKE_SOURCE_DIR}/ui/*.cpp ${CMAKE_SOURCE_DIR}/firmware/*.cpp
  ${CMAKE_SOURCE_DIR}/web/*.cpp ${CMAKE_SOURCE_DIR}/tftp/*.cpp)
file(GLOB DUX_RESOURCE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/resources/*.cpp)

# The dialog templates as data (platform/dialog_template.h): the dialog
# engine reads them; the core knows only their ids (resources/dialog_ids.h,
# a header). Stands on nothing.
add_library(dux_resources STATIC ${DUX_RESOURCE_SOURCES})
target_include_directories(dux_resources PUBLIC ${CMAKE_SOURCE_DIR})
dux_warnings(dux_resources)

add_library(dux_core STATIC ${DUX_CORE_SOURCES})
target_include_directories(dux_core PUBLIC ${CMAKE_SOURCE_DIR})
dux_warnings(dux_core)
