# libmosquitto, the MQTT client library: the system's, or the build under
# QUINDREL_MOSQUITTO_PREFIX (the Windows build passes the one
# scripts/windows.sh cross-builds into the cache). Sets MOSQUITTO_INCLUDE_DIR,
# MOSQUITTO_LIBRARY and, for a Windows build, MOSQUITTO_DLL_DIR, the folder
# of libmosquitto.dll.
set(QUINDREL_MOSQUITTO_PREFIX "" CACHE PATH "A libmosquitto build to use instead of the system's")

# Another prefix than the one searched last time is searched afresh: the
# cache entries behind an old key may be gone.
if(NOT QUINDREL_MOSQUITTO_PREFIX STREQUAL "${QUINDREL_MOSQUITTO_SEARCHED}")
    unset(MOSQUITTO_INCLUDE_DIR CACHE)
    unset(MOSQUITTO_LIBRARY CACHE)
    unset(MOSQUITTO_DLL CACHE)
    set(QUINDREL_MOSQUITTO_SEARCHED "${QUINDREL_MOSQUITTO_PREFIX}" CACHE INTERNAL "")
endif()

if(QUINDREL_MOSQUITTO_PREFIX)
    # That build alone; a cross build would otherwise look below its roots only.
    set(mosquitto_where PATHS "${QUINDREL_MOSQUITTO_PREFIX}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endif()
find_path(MOSQUITTO_INCLUDE_DIR mosquitto.h PATH_SUFFIXES include ${mosquitto_where})
find_library(MOSQUITTO_LIBRARY mosquitto PATH_SUFFIXES lib ${mosquitto_where})
set(mosquitto_required MOSQUITTO_INCLUDE_DIR MOSQUITTO_LIBRARY)
if(WIN32)
    find_file(MOSQUITTO_DLL libmosquitto.dll PATH_SUFFIXES bin ${mosquitto_where})
    list(APPEND mosquitto_required MOSQUITTO_DLL)
    cmake_path(GET MOSQUITTO_DLL PARENT_PATH MOSQUITTO_DLL_DIR)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Mosquitto REQUIRED_VARS ${mosquitto_required})
