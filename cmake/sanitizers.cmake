# TWIST_SANITIZE=address,undefined (or thread) instruments every target.
if(TWIST_SANITIZE)
  add_compile_options(-fsanitize=${TWIST_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TWIST_SANITIZE})
endif()
