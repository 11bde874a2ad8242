# The FFT sweep: built when TWIST_WITH_FFTW is on and FFTW3 (double precision) is found. The
# sweep runs FFTW's single-threaded plans on its own OpenMP threads, so FFTW's threaded
# libraries are not needed.
if(TWIST_WITH_FFTW)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(FFTW3 QUIET IMPORTED_TARGET GLOBAL fftw3)
  endif()
  if(FFTW3_FOUND)
    list(APPEND SWEEP_SOURCES sweepFft.cpp fftCorrelator.cpp)
    list(APPEND SWEEP_DEFINITIONS TWIST_HAVE_FFT)
    list(APPEND SWEEP_LIBRARIES PkgConfig::FFTW3)
    message(STATUS "twistMap: FFT sweep with FFTW ${FFTW3_VERSION}")
  else()
    message(FATAL_ERROR "TWIST_WITH_FFTW is ON but FFTW3 (libfftw3-dev) was not found; install it "
                        "or configure with -DTWIST_WITH_FFTW=OFF to build without the FFT sweep")
  endif()
endif()
