# The libraries as other programs link them, and their installation.
#
# velmora_icq is the whole client (platform layer, error texts, packet toolkit, transport,
# direct connections, TICQClient); velmora_engine is the chat room engine on top of it. Both
# are made of the layers' own object files, so nothing is compiled twice. They are static
# unless BUILD_SHARED_LIBS is on. Headers keep their paths from the source root ("icq/icq_client.h")
# in the build tree and under <prefix>/include/velmora when installed.
include(GNUInstallDirs)

set(velmora_icq_layers velmora_platform icq_lang icq_works icq_net icq_direct icq_client)
set(velmora_engine_layers bot_engine)

# A library named `name` made of the objects of `layers` (layers without sources add none).
function(velmora_combined_library name export_name layers)
  set(objects)
  foreach(layer ${layers})
    get_target_property(type ${layer} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND objects $<TARGET_OBJECTS:${layer}>)
    endif()
  endforeach()
  add_library(${name} ${objects})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/velmora>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${ARGN})
  set_target_properties(${name} PROPERTIES
    EXPORT_NAME ${export_name}
    LINKER_LANGUAGE CXX
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  add_library(Velmora::${export_name} ALIAS ${name})
endfunction()

velmora_combined_library(velmora_icq icq "${velmora_icq_layers}" Threads::Threads)
velmora_combined_library(velmora_engine engine "${velmora_engine_layers}" velmora_icq)

if(NOT VELMORA_INSTALL)
  return()
endif()

include(CMakePackageConfigHelpers)
set(velmora_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
set(velmora_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS velmora_icq velmora_engine EXPORT VelmoraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Velmora_Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Velmora_Runtime
          NAMELINK_COMPONENT Velmora_Development)

# The public headers: those of every layer the two libraries are made of, nothing else.
foreach(layer ${velmora_icq_layers} ${velmora_engine_layers})
  get_target_property(dir ${layer} VELMORA_DIR)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  if(headers)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora/${dir}
            COMPONENT Velmora_Development)
  endif()
endforeach()

install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${velmora_cmake_dir}
        COMPONENT Velmora_Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake INSTALL_DESTINATION ${velmora_cmake_dir})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake
              ${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
        DESTINATION ${velmora_cmake_dir} COMPONENT Velmora_Development)

# pkg-config files that find the prefix from their own place, so `cmake --install --prefix`
# elsewhere still gives correct paths.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_up "/root/${velmora_pkgconfig_dir}" "/root")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
endif()
set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/velmora")
# A static library brings its own needs to the link; a shared one has them recorded.
if(BUILD_SHARED_LIBS)
  set(pc_threads_public "")
  set(pc_threads_private "-pthread")
else()
  set(pc_threads_public "-pthread")
  set(pc_threads_private "")
endif()
foreach(pc velmora-icq velmora-engine)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${velmora_pkgconfig_dir}
          COMPONENT Velmora_Development)
endforeach()
