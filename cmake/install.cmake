# The installed package: one library, twistmap::twistmap, holding the point type, the kernel,
# the grid building, the sweeps and the velocity fit, with their public headers under include/twistmap/<folder>/.
# find_package(twistmap) in another project gives the target; see tests/consumer/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(twistmap STATIC
  $<TARGET_OBJECTS:hostKit> $<TARGET_OBJECTS:coordKit> $<TARGET_OBJECTS:windingKernel>
  $<TARGET_OBJECTS:footpointGrids> $<TARGET_OBJECTS:windingSweep> $<TARGET_OBJECTS:flowKit>
  $<TARGET_OBJECTS:fieldCube> $<TARGET_OBJECTS:fieldLines> $<TARGET_OBJECTS:fieldProducts>)
add_library(twistmap::twistmap ALIAS twistmap)
target_include_directories(twistmap PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/twistmap>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(twistmap PUBLIC cxx_std_17)
get_target_property(twistSweepDefinitions windingSweep INTERFACE_COMPILE_DEFINITIONS)
target_compile_definitions(twistmap PUBLIC ${twistSweepDefinitions})
target_link_libraries(twistmap PUBLIC OpenMP::OpenMP_CXX)
if(TWIST_WITH_FFTW)
  # FFTW is found again by the package's consumers (see twistmapConfig.cmake.in).
  target_link_libraries(twistmap PUBLIC $<BUILD_INTERFACE:PkgConfig::FFTW3>
                                        $<INSTALL_INTERFACE:twistmap::fftw3>)
endif()
set_target_properties(twistmap PROPERTIES EXPORT_NAME twistmap VERSION ${PROJECT_VERSION})

# Public headers, in the source tree's folders.
set(TWIST_PUBLIC_HEADERS
  coords/coordKit.h kernel/windingKernel.h engine/footpointGrids.h engine/windingSweep.h
  host/hostLimits.h flow/dave4vm.h field/fieldCube.h lines/cubeArrays.h lines/lineTracer.h
  engine/sweepLanes.h engine/followSweep.h engine/fieldProducts.h)
if(TARGET PkgConfig::FFTW3)
  list(APPEND TWIST_PUBLIC_HEADERS lines/potentialField.h)
endif()
foreach(header ${TWIST_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/twistmap/${folder})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/generated/host/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/twistmap/host)

install(TARGETS twistmap EXPORT twistmapTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS twistMap twistMapRef twistFlow twistLines RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(TWIST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/twistmap)
install(EXPORT twistmapTargets NAMESPACE twistmap:: DESTINATION ${TWIST_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/twistmapConfig.cmake.in
  ${PROJECT_BINARY_DIR}/twistmapConfig.cmake INSTALL_DESTINATION ${TWIST_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/twistmapConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/twistmapConfig.cmake
              ${PROJECT_BINARY_DIR}/twistmapConfigVersion.cmake
        DESTINATION ${TWIST_CMAKE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/twistmap)
