# The Windows build's libmosquitto (scripts/windows.sh passes its cache
# entry) under Wine against a real broker, in the clear and over TLS.
# Included by tests/CMakeLists.txt in a Windows build.
find_package(Mosquitto)
if(Mosquitto_FOUND)
    add_executable(mqtt_smoke windows/mqtt_smoke.cpp)
    # A plain Windows program: no Qt in it.
    set_target_properties(mqtt_smoke PROPERTIES AUTOMOC OFF)
    target_include_directories(mqtt_smoke PRIVATE ${MOSQUITTO_INCLUDE_DIR})
    target_link_libraries(mqtt_smoke PRIVATE ${MOSQUITTO_LIBRARY})
    add_test(NAME mqtt_smoke COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/mqtt_smoke.sh
             $<TARGET_FILE:mqtt_smoke> ${CMAKE_CROSSCOMPILING_EMULATOR}
             ${MOSQUITTO_DLL_DIR} ${stdcxx_dir} ${winpthread_dir})
    set_tests_properties(mqtt_smoke PROPERTIES LABELS windows FIXTURES_REQUIRED wine
        ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP}"
        ENVIRONMENT_MODIFICATION "${quindrel_wine_environment}")
else()
    message(STATUS "No libmosquitto for Windows (QUINDREL_MOSQUITTO_PREFIX): no mqtt_smoke test")
endif()
