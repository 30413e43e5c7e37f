# pelmix_add_test(NAME name SOURCES a.cpp ... LIBS lib ...)
# Builds one QTest executable, registers it with CTest and runs it headless.
function(pelmix_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  # Helpers that several tests share (running pelmix-cli, driving windows, fixtures).
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  target_compile_definitions(${T_NAME} PRIVATE
    PELMIX_CORPUS_DIR="${PELMIX_CORPUS_DIR}"
    PELMIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # A static Qt (the Windows build) links only the default platform plugin.
  if(WIN32 AND TARGET Qt5::QOffscreenIntegrationPlugin)
    set_property(TARGET ${T_NAME} PROPERTY QT_PLUGINS Qt5::QOffscreenIntegrationPlugin)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT ${T_TIMEOUT})
endfunction()
