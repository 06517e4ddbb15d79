# cmake --install: what a program's user and a developer building against the libraries expect.
#
#   Runtime      the runtime (liborinauto, liboringdi) and the component servers, versioned, with
#                the list of servers (LIBDIR/orin/modules) the runtime registers on its own
#   Tools        orin-regsvr, orin-shdict
#   Development  headers under include/orin, the link names, the CMake package Orin (imported
#                targets Orin::Auto, Orin::Core, Orin::Dict, Orin::Peer) and pkg-config files
#   Program      Fotheron with its desktop entry and icon
#   Python       the module orin, in the interpreter's site folder under the prefix
#
# Everything finds its libraries relative to itself ($ORIGIN), so the tree works under any prefix.
include(CMakePackageConfigHelpers)

set(ORIN_SOVERSION ${PROJECT_VERSION_MAJOR})

# Linkable libraries: the runtime and its graphics part.
set(ORIN_LINK_LIBRARIES orinauto oringdi)
# Component servers: loaded through the class registry, never linked.
set(ORIN_SERVERS orinpeer orincore orindict)
foreach(lib ${ORIN_LINK_LIBRARIES} ${ORIN_SERVERS})
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${ORIN_SOVERSION}
                                          INSTALL_RPATH "$ORIGIN")
endforeach()

install(TARGETS ${ORIN_LINK_LIBRARIES} EXPORT OrinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(TARGETS ${ORIN_SERVERS}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_SKIP)
# The servers of this installation, in the order they are registered (the peer component before
# the dictionary that uses it).
set(_modules "")
foreach(lib ${ORIN_SERVERS})
  string(APPEND _modules "$<TARGET_SONAME_FILE_NAME:${lib}>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/modules CONTENT "${_modules}")
install(FILES ${CMAKE_BINARY_DIR}/install/modules DESTINATION ${CMAKE_INSTALL_LIBDIR}/orin COMPONENT Runtime)

foreach(tool fotheron orin-regsvr orin-shdict)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
endforeach()
install(TARGETS orin-regsvr orin-shdict RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)

# Headers: one folder, include/orin, whatever source folder each comes from.
foreach(dir automation platform hosting imaging dict peer)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/include/orin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT Development FILES_MATCHING PATTERN "*.h")
endforeach()

# The components are created through the class registry, so using one means linking the runtime;
# each has a target of its own so that a consumer names what it uses.
foreach(part Core Dict Peer)
  string(TOLOWER ${part} _lower)
  add_library(orin_${_lower}_sdk INTERFACE)
  target_link_libraries(orin_${_lower}_sdk INTERFACE orinauto)
  set_target_properties(orin_${_lower}_sdk PROPERTIES EXPORT_NAME ${part})
  add_library(Orin::${part} ALIAS orin_${_lower}_sdk)
endforeach()
target_link_libraries(orin_core_sdk INTERFACE oringdi)
set_target_properties(orinauto PROPERTIES EXPORT_NAME Auto)
set_target_properties(oringdi PROPERTIES EXPORT_NAME Gdi)
add_library(Orin::Auto ALIAS orinauto)
add_library(Orin::Gdi ALIAS oringdi)
install(TARGETS orin_core_sdk orin_dict_sdk orin_peer_sdk EXPORT OrinTargets)

set(ORIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orin)
install(EXPORT OrinTargets NAMESPACE Orin:: DESTINATION ${ORIN_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrinConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/OrinConfig.cmake
  INSTALL_DESTINATION ${ORIN_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/OrinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/OrinConfig.cmake ${CMAKE_BINARY_DIR}/install/OrinConfigVersion.cmake
        DESTINATION ${ORIN_CMAKE_DIR} COMPONENT Development)

# pkg-config: the prefix is found from the file's own place, so a copied tree still works.
file(RELATIVE_PATH ORIN_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
foreach(pc orinauto orincore orindict orinpeer)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_BINARY_DIR}/install/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT Development)
endforeach()

if(TARGET fotheron)
  install(TARGETS fotheron RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Program)
  install(FILES ${PROJECT_SOURCE_DIR}/app/data/fotheron.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT Program)
  install(FILES ${PROJECT_SOURCE_DIR}/app/data/fotheron.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Program)
endif()

# The Python module goes where the interpreter looks under the prefix: Debian's python3 reads
# /usr/lib/python3/dist-packages and /usr/local/lib/python3.X/dist-packages.
if(TARGET orin_python)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_pydir lib/python3/dist-packages)
  else()
    set(_pydir lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/dist-packages)
  endif()
  set(ORIN_INSTALL_PYTHONDIR ${_pydir} CACHE STRING "Folder under the prefix for the Python module orin")
  file(RELATIVE_PATH _py_to_lib /root/${ORIN_INSTALL_PYTHONDIR} /root/${CMAKE_INSTALL_LIBDIR})
  if(_py_to_lib STREQUAL "")
    set(_py_to_lib ".")
  endif()
  set_target_properties(orin_python PROPERTIES INSTALL_RPATH "$ORIGIN/${_py_to_lib}")
  install(TARGETS orin_python LIBRARY DESTINATION ${ORIN_INSTALL_PYTHONDIR} COMPONENT Python)
  # The type stub beside the module, so that editors complete the components' members.
  install(FILES ${PROJECT_SOURCE_DIR}/python/orin.pyi DESTINATION ${ORIN_INSTALL_PYTHONDIR} COMPONENT Python)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/OrinPackage.cmake)
