# The installed product: the programs in bin, their libraries in a private library folder
# (found through the programs' RUNPATH), the language libraries and other read-only data
# under share/quorvane, a desktop entry that opens KVR books through the launcher, and the
# KVR file type. Test and fixture libraries are never installed.
get_property(product_libraries GLOBAL PROPERTY QUORVANE_PRODUCT_LIBRARIES)
install(TARGETS QuorvaneReader Ambrolinth Updater uninstall QuorvaneAgent Castelbrook
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Nothing links against them from outside: no development links.
install(TARGETS ${product_libraries}
  LIBRARY DESTINATION ${QUORVANE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${QUORVANE_INSTALL_DATADIR})
# The program icon: in the data folder for the windows, in the icon theme for the desktop.
file(GLOB icon_files ${CMAKE_SOURCE_DIR}/packaging/icons/quorvanereader-*.png)
install(FILES ${icon_files} DESTINATION ${QUORVANE_INSTALL_DATADIR}/icons)
foreach(icon IN LISTS icon_files)
  string(REGEX REPLACE ".*-([0-9]+)\\.png$" "\\1" size ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME quorvanereader.png)
endforeach()
# The file types' icons, which registration puts into the user's icon theme.
file(GLOB type_icons ${CMAKE_SOURCE_DIR}/packaging/type-icons/application-*.png)
install(FILES ${type_icons} DESTINATION ${QUORVANE_INSTALL_DATADIR}/icons)
# The same file type registration writes for the user (a test keeps the two alike).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvane-kvr.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
# The entry names the launcher by its final path, known only when installing.
install(CODE "
  set(QUORVANE_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/quorvane-reader.desktop.in\")
  set(QUORVANE_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QUORVANE_INSTALL_DATAROOT \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallDesktop.cmake\")")
# Last: the list of every installed path, relative to the prefix. The updater finds an
# installed prefix by it and adds each new file it installs.
install(CODE "
  set(QUORVANE_INSTALL_DATAROOT \"${CMAKE_INSTALL_DATADIR}\")
  set(QUORVANE_INSTALL_DATADIR \"${QUORVANE_INSTALL_DATADIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallFileList.cmake\")")
