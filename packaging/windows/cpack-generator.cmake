# Read by cpack once for each generator: the installer's name tells it from the zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
include(${CPACK_PADWISE_SOURCE_DIR}/packaging/source-date.cmake)
