# TWIST_SANITIZE=address,undefined (or thread) instruments every target.
if(TWIST_SANITIZE)
  add_compile_options(-fsanitize=${TWIST_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TWIST_SANITIZE})
endif()

# Assertions are checks of the tests' builds: the dev preset and every sanitizer build keep them,
# whatever the build type says about NDEBUG.
if(TWIST_SANITIZE OR TWIST_ASSERTIONS)
  add_compile_options(-UNDEBUG)
endif()
