# Installation (cmake --install) and what the Debian package needs to know.
#
# The product and the version of the embedded target image name the
# installed program: "dux-upgrade" for the build's default image, and
# "dux-upgrade-<product>" for any other image, so that the wizards of two
# models install side by side (program, manual page and documentation
# folder each carry that name). The desktop program follows it:
# "<program>-gtk" and its manual page; its menu entry and metadata are named
# after its application id (org.dux.upgrade, or org.dux.upgrade.<product>),
# its icon "<program>.png". duxsim is the same for every model.
include(GNUInstallDirs)

# The product's display name and the version text of an image, as the wizard
# identifies them (the catalogue's own code, run on this machine).
function(dux_image_identity image tag out_product out_version)
  if(image)
    set(args "${image}")
  else()
    set(args --tag "${tag}")
  endif()
  try_run(run compiled
    SOURCES ${CMAKE_SOURCE_DIR}/tools/image_info.cpp
            ${CMAKE_SOURCE_DIR}/firmware/product.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
    CXX_STANDARD 20
    COMPILE_OUTPUT_VARIABLE compile_log
    RUN_OUTPUT_STDOUT_VARIABLE out
    ARGS ${args})
  if(NOT compiled OR NOT run EQUAL 0)
    message(FATAL_ERROR "cannot identify the product of the target image:\n"
      "${compile_log}\n${out}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  list(GET lines 0 product)
  set(${out_product} "${product}" PARENT_SCOPE)
  list(LENGTH lines n)
  if(n GREATER 1)
    list(GET lines 1 version)
    set(${out_version} "${version}" PARENT_SCOPE)
  endif()
endfunction()

if(DUX_TARGET_IMAGE)
  dux_image_identity("${DUX_TARGET_IMAGE}" "" DUX_PRODUCT_NAME
                     DUX_IMAGE_VERSION)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${DUX_TARGET_IMAGE}")
  # "DUX-R100/R200" -> dux-upgrade-dux-r100-r200: a Debian package name.
  string(TOLOWER "${DUX_PRODUCT_NAME}" slug)
  string(REGEX REPLACE "[^a-z0-9]+" "-" slug "${slug}")
  string(REGEX REPLACE "^-|-$" "" slug "${slug}")
  set(DUX_PROGRAM_NAME "dux-upgrade-${slug}")
else()
  dux_image_identity("" "${DUX_DEFAULT_IMAGE_TAG}" DUX_PRODUCT_NAME unused)
  set(DUX_IMAGE_VERSION "${DUX_DEFAULT_IMAGE_VERSION}")
  set(DUX_PROGRAM_NAME "dux-upgrade")
endif()
# Printable text only: these go into a manual page and a package control file.
string(REGEX REPLACE "[^ -~]|'" "?" DUX_IMAGE_VERSION "${DUX_IMAGE_VERSION}")
message(STATUS "Program ${DUX_PROGRAM_NAME}: ${DUX_PRODUCT_NAME}, "
               "firmware ${DUX_IMAGE_VERSION}")

# The manual pages, with the program's name, product and image version.
set(DUX_MAN_DIR "${CMAKE_BINARY_DIR}/man")
string(TOUPPER "${DUX_PROGRAM_NAME}" DUX_PROGRAM_NAME_UPPER)
configure_file(${CMAKE_SOURCE_DIR}/docs/man/dux-upgrade.1.in
               ${DUX_MAN_DIR}/${DUX_PROGRAM_NAME}.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/docs/man/duxsim.1.in
               ${DUX_MAN_DIR}/duxsim.1 @ONLY)
# The batch program follows the wizard's name: "<program>-batch".
set(DUX_BATCH_PROGRAM "${DUX_PROGRAM_NAME}-batch")
string(TOUPPER "${DUX_BATCH_PROGRAM}" DUX_BATCH_PROGRAM_UPPER)
configure_file(${CMAKE_SOURCE_DIR}/docs/man/dux-upgrade-batch.1.in
               ${DUX_MAN_DIR}/${DUX_BATCH_PROGRAM}.1 @ONLY)
if(TARGET dux-upgrade-gtk)
  set(DUX_DESKTOP_PROGRAM "${DUX_PROGRAM_NAME}-gtk")
  string(TOUPPER "${DUX_DESKTOP_PROGRAM}" DUX_DESKTOP_PROGRAM_UPPER)
  # The menu entry: two models' entries are told apart by the product.
  set(DUX_DESKTOP_ENTRY_NAME "DUX Firmware Upgrade")
  if(DUX_TARGET_IMAGE)
    string(APPEND DUX_DESKTOP_ENTRY_NAME " (${DUX_PRODUCT_NAME})")
  endif()
  # The application id, reverse-DNS: the menu entry and the metadata for
  # software centres are named after it, and the program gives it to the
  # desktop (X11's WM_CLASS, Wayland's app_id), so that the desktop matches
  # its windows to the menu entry. Per model, like the program's name, with
  # '_' for '-' (an id part is letters, digits and '_').
  set(DUX_APP_ID "org.dux.upgrade")
  if(DUX_TARGET_IMAGE)
    string(REPLACE "-" "_" id_part "${slug}")
    string(APPEND DUX_APP_ID ".${id_part}")
  endif()
  target_compile_definitions(dux_gtk PRIVATE DUX_APP_ID="${DUX_APP_ID}"
                             DUX_APP_NAME="${DUX_DESKTOP_ENTRY_NAME}")
  # The date of the release in the metadata: that of the last commit.
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%cs
                  OUTPUT_VARIABLE DUX_RELEASE_DATE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT DUX_RELEASE_DATE MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
    string(TIMESTAMP DUX_RELEASE_DATE "%Y-%m-%d" UTC)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/dux-upgrade-gtk.1.in
                 ${DUX_MAN_DIR}/${DUX_DESKTOP_PROGRAM}.1 @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/platform/gtk/dux-upgrade-gtk.desktop.in
                 ${CMAKE_BINARY_DIR}/${DUX_APP_ID}.desktop @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/platform/gtk/dux-upgrade.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/${DUX_APP_ID}.metainfo.xml @ONLY)
else()
  set(DUX_DESKTOP_PROGRAM "")
endif()

# Components: "wizard" (the program and the batch program, their pages and
# the README), "sim" (the
# simulated device and its page) and, where the build has it, "desktop" (the
# desktop program, its page, menu entry and icon); the Debian packaging
# installs each apart, so that the terminal program's package needs no
# graphics library.
install(PROGRAMS $<TARGET_FILE:dux-upgrade>
        DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${DUX_PROGRAM_NAME} COMPONENT wizard)
install(FILES ${DUX_MAN_DIR}/${DUX_PROGRAM_NAME}.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT wizard)
install(PROGRAMS $<TARGET_FILE:dux-upgrade-batch>
        DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${DUX_BATCH_PROGRAM} COMPONENT wizard)
install(FILES ${DUX_MAN_DIR}/${DUX_BATCH_PROGRAM}.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT wizard)
install(FILES ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DUX_PROGRAM_NAME}
        COMPONENT wizard)
install(PROGRAMS $<TARGET_FILE:duxsim>
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
install(FILES ${DUX_MAN_DIR}/duxsim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
if(DUX_DESKTOP_PROGRAM)
  install(PROGRAMS $<TARGET_FILE:dux-upgrade-gtk>
          DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME ${DUX_DESKTOP_PROGRAM} COMPONENT desktop)
  install(FILES ${DUX_MAN_DIR}/${DUX_DESKTOP_PROGRAM}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)
  install(FILES ${CMAKE_BINARY_DIR}/${DUX_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
  install(FILES ${CMAKE_BINARY_DIR}/${DUX_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
  install(FILES ${DUX_GTK_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps
          RENAME ${DUX_PROGRAM_NAME}.png COMPONENT desktop)
  # The helper that binds the TFTP ports for the desktop program, which
  # carries no privilege itself (platform/posix/tftp_bind.h); it looks for
  # it at ../libexec/<program>/ from its own folder. An install by root gives
  # it to the group dux-upgrade with the capability, as the package does (by
  # the package's postinst), and adds the user who ran sudo or pkexec.
  install(PROGRAMS $<TARGET_FILE:dux-tftp-bind>
          DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${DUX_DESKTOP_PROGRAM}
          COMPONENT desktop)
  set(PROGRAM ${DUX_DESKTOP_PROGRAM})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/postinst-desktop.in
                 ${CMAKE_BINARY_DIR}/postinst-desktop @ONLY)
  install(CODE "
    set(helper \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/${DUX_DESKTOP_PROGRAM}/dux-tftp-bind\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
      message(STATUS \"Staged install: the helper \${helper} gets its group \"
                     \"and capability on the target system\")
    elseif(uid STREQUAL \"0\")
      execute_process(COMMAND env DUX_TFTP_BIND=\${helper}
                      sh ${CMAKE_BINARY_DIR}/postinst-desktop configure
                      RESULT_VARIABLE failed)
      if(failed)
        message(STATUS \"Could not set up \${helper} for the group \"
                       \"dux-upgrade\")
      else()
        message(STATUS \"\${helper} binds UDP ports 69 to 168 for the \"
                       \"members of the group dux-upgrade\")
      endif()
    else()
      message(STATUS \"To let the members of the group dux-upgrade bind UDP \"
                     \"ports 69 to 168 with ${DUX_DESKTOP_PROGRAM}, run as root: \"
                     \"DUX_TFTP_BIND=\${helper} sh ${CMAKE_BINARY_DIR}/postinst-desktop configure\")
    endif()
  " COMPONENT desktop)
endif()

# The TFTP ports (UDP 69 to 168) are privileged: an install by root lets the
# installed program bind them; anyone else is told the command. A staged
# install (DESTDIR, as for a package) leaves that to the package.
install(CODE "
  foreach(name ${DUX_PROGRAM_NAME} ${DUX_BATCH_PROGRAM})
    set(prog \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${name}\")
    set(grant \"setcap cap_net_bind_service=+ep \${prog}\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
      message(STATUS \"Staged install: the capability is granted on the \"
                     \"target system (\${grant})\")
    elseif(uid STREQUAL \"0\")
      execute_process(COMMAND setcap cap_net_bind_service=+ep \"\${prog}\"
                      RESULT_VARIABLE failed ERROR_QUIET)
      if(failed)
        message(STATUS \"Could not grant \${prog} the capability to bind UDP \"
                       \"ports 69 to 168; run: \${grant}\")
      else()
        message(STATUS \"Granted \${prog} the capability to bind UDP ports \"
                       \"69 to 168 (\${grant})\")
      endif()
    else()
      message(STATUS \"To let \${prog} bind UDP ports 69 to 168, run as root: \"
                     \"\${grant}\")
    endif()
  endforeach()
" COMPONENT wizard)

# What scripts/package reads: the names and versions of this build
# (DUX_DESKTOP_PROGRAM is empty when the build has no desktop program).
# DUX_IMAGE_LABEL is empty unless the target image is the synthetic one
# that the build generated.
dux_image_is_generated("${DUX_IMG_TARGET}" synthetic)
set(DUX_IMAGE_LABEL "")
if(synthetic)
  set(DUX_IMAGE_LABEL "${DUX_SYNTHETIC_IMAGE_LABEL}")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package.env CONTENT
"DUX_PROGRAM_NAME='@DUX_PROGRAM_NAME@'
DUX_DESKTOP_PROGRAM='@DUX_DESKTOP_PROGRAM@'
DUX_BATCH_PROGRAM='@DUX_BATCH_PROGRAM@'
DUX_PRODUCT_NAME='@DUX_PRODUCT_NAME@'
DUX_IMAGE_VERSION='@DUX_IMAGE_VERSION@'
DUX_IMAGE_LABEL='@DUX_IMAGE_LABEL@'
DUX_VERSION='@PROJECT_VERSION@'
" @ONLY)
