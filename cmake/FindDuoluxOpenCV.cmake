# Finds OpenCV's headers and module libraries without OpenCV's own CMake config, which Debian
# ships only in a package that cannot be installed beside another architecture's. Defines an
# imported target opencv::<module> for every component found, and DuoluxOpenCV_<module>_FOUND.
#
#   find_package(DuoluxOpenCV REQUIRED COMPONENTS core imgproc video)
#   find_package(DuoluxOpenCV COMPONENTS photo features2d)   # optional ones
find_path(DuoluxOpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
foreach(module IN LISTS DuoluxOpenCV_FIND_COMPONENTS)
  if(NOT TARGET opencv::${module})
    find_library(DuoluxOpenCV_${module}_LIBRARY NAMES opencv_${module})
    if(DuoluxOpenCV_${module}_LIBRARY AND DuoluxOpenCV_INCLUDE_DIR
       AND EXISTS "${DuoluxOpenCV_INCLUDE_DIR}/opencv2/${module}.hpp")
      add_library(opencv::${module} UNKNOWN IMPORTED GLOBAL)
      set_target_properties(opencv::${module} PROPERTIES
        IMPORTED_LOCATION "${DuoluxOpenCV_${module}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${DuoluxOpenCV_INCLUDE_DIR}")
    endif()
  endif()
  if(TARGET opencv::${module})
    set(DuoluxOpenCV_${module}_FOUND TRUE)
  else()
    set(DuoluxOpenCV_${module}_FOUND FALSE)
  endif()
endforeach()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(DuoluxOpenCV REQUIRED_VARS DuoluxOpenCV_INCLUDE_DIR
  HANDLE_COMPONENTS)
