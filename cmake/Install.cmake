# The installed product: the programs with their libraries and language libraries in one
# folder (they find each other through $ORIGIN, as in the build tree), a desktop entry that
# opens KVR books through the launcher, and the KVR file type.
set(QUORVANE_INSTALL_DIR lib/quorvane CACHE STRING "Folder of the programs, below the prefix")

get_property(product_libraries GLOBAL PROPERTY QUORVANE_PRODUCT_LIBRARIES)
install(TARGETS QuorvaneReader Ambrolinth ${product_libraries}
  RUNTIME DESTINATION ${QUORVANE_INSTALL_DIR}
  LIBRARY DESTINATION ${QUORVANE_INSTALL_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${QUORVANE_INSTALL_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvane-kvr.xml DESTINATION share/mime/packages)
# The entry names the launcher by its final path, known only when installing.
install(CODE "
  set(QUORVANE_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/quorvane-reader.desktop.in\")
  set(QUORVANE_INSTALL_DIR \"${QUORVANE_INSTALL_DIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallDesktop.cmake\")")
