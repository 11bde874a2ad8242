# The FFT sweep's tests, when the sweep module was built with it.
get_target_property(sweepDefinitions windingSweep INTERFACE_COMPILE_DEFINITIONS)
if(sweepDefinitions AND "TWIST_HAVE_FFT" IN_LIST sweepDefinitions)
  twist_add_test(sweepFftTest SOURCES sweepFftTest.cpp LIBS windingSweep footpointGrids windingKernel coordKit hostKit)
endif()
