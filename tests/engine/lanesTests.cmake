twist_add_test(sweepLanesTest SOURCES sweepLanesTest.cpp
               LIBS windingSweep footpointGrids windingKernel coordKit hostKit)
