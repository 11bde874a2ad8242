# The exact sweep: the driver, the portable build of its hot loop, and on x86-64 the same hot loop
# built again for AVX2 and AVX-512F, each with its own flags; the widest one the CPU runs is
# picked at run time. No flag here may allow contraction into FMA or reassociation: the top
# level's -ffp-contract=off applies to every build of the loop.
list(APPEND SWEEP_SOURCES sweepLanes.cpp sweepLanesKernel.cpp)
list(APPEND SWEEP_DEFINITIONS TWIST_HAVE_LANES)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mavx2 TWIST_COMPILER_HAS_MAVX2)
  check_cxx_compiler_flag(-mavx512f TWIST_COMPILER_HAS_MAVX512F)
  set(lanesTargetDefinitions "")
  if(TWIST_COMPILER_HAS_MAVX2)
    list(APPEND SWEEP_SOURCES sweepLanesAvx2.cpp)
    set_source_files_properties(sweepLanesAvx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
    list(APPEND lanesTargetDefinitions TWIST_LANES_WITH_AVX2)
  endif()
  if(TWIST_COMPILER_HAS_MAVX512F)
    list(APPEND SWEEP_SOURCES sweepLanesAvx512.cpp)
    set_source_files_properties(sweepLanesAvx512.cpp PROPERTIES COMPILE_OPTIONS "-mavx512f")
    list(APPEND lanesTargetDefinitions TWIST_LANES_WITH_AVX512)
  endif()
  set_source_files_properties(sweepLanes.cpp PROPERTIES COMPILE_DEFINITIONS
                              "${lanesTargetDefinitions}")
endif()
