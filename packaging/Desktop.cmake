# The window program and what a desktop shows of it: menu entry, icons, AppStream metadata,
# manual page.
install(TARGETS morvelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(MORVELIN_ICON_SIZES 48 64 128 256)
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
add_executable(morvelin_make_icon ${CMAKE_CURRENT_SOURCE_DIR}/icon/MakeIcon.cpp)
target_link_libraries(morvelin_make_icon PRIVATE Qt6::Gui)

set(icon_files)
foreach(size IN LISTS MORVELIN_ICON_SIZES)
  set(icon ${generated}/icons/${size}x${size}/morvelin.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
    COMMAND morvelin_make_icon ${size} ${icon}
    DEPENDS morvelin_make_icon
    COMMENT "Drawing the ${size} px icon")
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(morvelin_icons ALL DEPENDS ${icon_files})

configure_file(desktop/morvelin.desktop.in ${generated}/${MORVELIN_APP_ID}.desktop @ONLY)
configure_file(desktop/morvelin.metainfo.xml.in ${generated}/${MORVELIN_APP_ID}.metainfo.xml @ONLY)
configure_file(man/morvelin.1.in ${generated}/morvelin.1 @ONLY)
install(FILES ${generated}/${MORVELIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/${MORVELIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${generated}/morvelin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
