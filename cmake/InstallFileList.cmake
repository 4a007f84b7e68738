# Runs at install time, after every other install rule: writes
# <prefix>/<datadir>/installed-files, one installed path relative to the prefix per line.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(list_file "${root}/${QUORVANE_INSTALL_DATADIR}/installed-files")
set(paths "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES
        ITEMS "${root}/${QUORVANE_INSTALL_DATAROOT}/applications/quorvane-reader.desktop" "${list_file}")
  file(RELATIVE_PATH rel "${root}" "${file}")
  list(APPEND paths "${rel}")
endforeach()
list(REMOVE_DUPLICATES paths)
list(JOIN paths "\n" text)
file(WRITE "${list_file}" "${text}\n")
message(STATUS "Installing: ${list_file}")
