# cmake --install: the program, the component servers with the runtime they need, the
# registration tools, a desktop entry and an icon. Everything finds its libraries relative to
# itself, so the tree can be installed under any prefix; the program registers the servers
# beside it for the user on its first start.
include(GNUInstallDirs)

foreach(tool fotheron orin-regsvr orin-shdict)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

foreach(lib orinauto oringdi orincore orindict orinpeer)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

if(TARGET fotheron)
  install(FILES ${PROJECT_SOURCE_DIR}/app/data/fotheron.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/data/fotheron.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
