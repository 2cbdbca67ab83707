# Debian packages, built by `cpack` in the build folder: "plimzet" (the app, its launcher entry,
# which also registers the plimzet:// scheme in the system's MIME database through the desktop
# database's trigger, the AppStream metainfo and the icon) and "plimzet-server" (the server, its
# systemd unit, the system user "plimzet", /etc/plimzet/server.env as a conffile and an nginx
# example). Library dependencies come from dpkg-shlibdeps; the lists below name only what is
# loaded at run time and so invisible to it (QML modules, Qt's platform plugins, the emoji font,
# PostgreSQL's programs for the server's own cluster, the desktop's tools).
include(GNUInstallDirs)
set(plimzet_debian ${CMAKE_CURRENT_LIST_DIR}/debian)

# Native packages carry their history as changelog.gz, compressed without a time stamp.
set(plimzet_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND sh -c "gzip -9nc '${plimzet_debian}/changelog' > '${plimzet_changelog}'")

set(plimzet_packages "")
if(PLIMZET_BUILD_APP)
  list(APPEND plimzet_packages app)
  install(FILES ${plimzet_debian}/copyright ${plimzet_changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plimzet COMPONENT app EXCLUDE_FROM_ALL)
endif()
if(PLIMZET_BUILD_SERVER)
  list(APPEND plimzet_packages server)
  # Debian 12 keeps units and /etc outside the /usr prefix; a plain `cmake --install` leaves
  # these out (EXCLUDE_FROM_ALL), so that installing into a prefix never writes to the system.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/plimzet-server.service
    DESTINATION /lib/systemd/system COMPONENT server EXCLUDE_FROM_ALL)
  install(FILES ${plimzet_debian}/server.env DESTINATION /etc/plimzet COMPONENT server EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/nginx/plimzet.conf
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plimzet-server/examples/nginx COMPONENT server EXCLUDE_FROM_ALL)
  install(FILES ${plimzet_debian}/copyright ${plimzet_changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plimzet-server COMPONENT server EXCLUDE_FROM_ALL)
  configure_file(${plimzet_debian}/server-postinst ${CMAKE_BINARY_DIR}/packaging/server/postinst COPYONLY)
  configure_file(${plimzet_debian}/server-prerm ${CMAKE_BINARY_DIR}/packaging/server/prerm COPYONLY)
  configure_file(${plimzet_debian}/server-postrm ${CMAKE_BINARY_DIR}/packaging/server/postrm COPYONLY)
  configure_file(${plimzet_debian}/conffiles ${CMAKE_BINARY_DIR}/packaging/server/conffiles COPYONLY)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plimzet)
set(CPACK_PACKAGE_VENDOR "The Plimzet developers")
set(CPACK_PACKAGE_CONTACT "The Plimzet developers <developers@plimzet.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${plimzet_packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME plimzet)
# (Continuation lines of a description: no leading space, at most 79 characters; cpack indents.)
set(CPACK_DEBIAN_APP_DESCRIPTION "emoji confetti for friends, from the tray
Plimzet lives in the tray. Sign in, pick a handle, add friends and send a
friend a plimzet: one emoji with an intensity, a duration and a motion style,
which plays as confetti over every display of the friend's computer, with a
small banner naming the sender.")
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml, qml6-module-qtqml-workerscript, qt6-qpa-plugins, fonts-noto-color-emoji, xdg-utils")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "desktop-file-utils")
set(CPACK_DEBIAN_APP_PACKAGE_SUGGESTS "gnome-keyring")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME plimzet-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "server for the Plimzet app
plimzet-server is the self-hostable backend of Plimzet: accounts and sign-in,
friends, plimzets and their live delivery, over PostgreSQL 15. Without a
database address it runs its own PostgreSQL cluster under
/var/lib/plimzet-server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, postgresql-15")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "nginx")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  "${CMAKE_BINARY_DIR}/packaging/server/postinst;${CMAKE_BINARY_DIR}/packaging/server/prerm;${CMAKE_BINARY_DIR}/packaging/server/postrm;${CMAKE_BINARY_DIR}/packaging/server/conffiles")

include(CPack)
