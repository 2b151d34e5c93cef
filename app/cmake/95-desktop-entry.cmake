# What `cmake --install` puts on a Linux desktop: the program, its freedesktop
# entry, and its icon in the hicolor theme (the drawn SVG, plus PNG sizes
# rendered from it here with rsvg-convert). Entry, icon and the window's
# WM_CLASS all carry the identifier, so launchers match the window to them.
if(NOT SORVANE_FUZZ)
  include(GNUInstallDirs)
  set(_id com.k47.sorvane.desktop)
  set(_entry ${CMAKE_CURRENT_SOURCE_DIR}/desktop-entry)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)

  set(_pngs)
  foreach(_size 16 24 32 48 64 128 256 512)
    set(_png ${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}x${_size}/${_id}.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}x${_size}
      COMMAND ${RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${_entry}/${_id}.svg
      DEPENDS ${_entry}/${_id}.svg
      COMMENT "Rendering the ${_size}px icon"
      VERBATIM)
    list(APPEND _pngs ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
  add_custom_target(desktop_icons ALL DEPENDS ${_pngs})

  install(TARGETS sorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_entry}/${_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_entry}/${_id}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
