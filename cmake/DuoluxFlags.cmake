# Compiler settings shared by every target: deterministic floating point on every architecture
# (no contracted multiply-adds, no fast-math) and hidden symbols, so that the shared object
# exports only what its header declares. DUOLUX_WERROR makes every warning an error.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
add_compile_options(-ffp-contract=off -fno-strict-aliasing -Wall -Wextra)
if(DUOLUX_WERROR)
  add_compile_options(-Werror)
endif()
# Sanitizer builds (CI): DUOLUX_SANITIZE is the list given to -fsanitize=, for example
# "address,undefined" or "thread"; every target is compiled and linked with it.
set(DUOLUX_SANITIZE "" CACHE STRING "Sanitizers for -fsanitize= (empty: none)")
if(DUOLUX_SANITIZE)
  add_compile_options(-fsanitize=${DUOLUX_SANITIZE} -fno-omit-frame-pointer)
  if(DUOLUX_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_link_options(-fsanitize=${DUOLUX_SANITIZE})
endif()
