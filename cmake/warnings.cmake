# Warning set for every target of the project.
set(TWIST_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wfloat-conversion -Wcast-qual)
if(TWIST_WARNINGS_AS_ERRORS)
  list(APPEND TWIST_WARNING_FLAGS -Werror)
endif()
add_compile_options(${TWIST_WARNING_FLAGS})
