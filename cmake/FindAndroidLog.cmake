# Finds liblog and <android/log.h>. On Android the NDK provides both on its default paths; on
# Debian the android-liblog packages put the library in an `android` folder under the
# architecture's library folder and the header under /usr/include/android. Defines android::log.
if(ANDROID)
  find_library(log-lib log)
  set(AndroidLog_LIBRARY "${log-lib}")
  set(AndroidLog_INCLUDE_DIR "")
  set(_androidlog_header_ok TRUE)
else()
  find_library(AndroidLog_LIBRARY NAMES log PATH_SUFFIXES android
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH)
  find_path(AndroidLog_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
  set(_androidlog_header_ok ${AndroidLog_INCLUDE_DIR})
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AndroidLog REQUIRED_VARS AndroidLog_LIBRARY _androidlog_header_ok)
if(AndroidLog_FOUND AND NOT TARGET android::log)
  add_library(android::log UNKNOWN IMPORTED)
  set_target_properties(android::log PROPERTIES IMPORTED_LOCATION "${AndroidLog_LIBRARY}")
  if(AndroidLog_INCLUDE_DIR)
    set_target_properties(android::log PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${AndroidLog_INCLUDE_DIR}")
  endif()
endif()
