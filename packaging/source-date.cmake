# Read by cpack before each package: the files in it get the time of the commit they are
# built from, not of the build (CPack's archives take SOURCE_DATE_EPOCH from the environment
# of its own process). A value in the environment wins; without git (a source tarball, whose
# files all carry the commit's time) the time of the top CMakeLists.txt.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_PADWISE_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE padwise_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE padwise_git ERROR_QUIET)
  if(NOT padwise_git EQUAL 0 OR padwise_epoch STREQUAL "")
    file(TIMESTAMP "${CPACK_PADWISE_SOURCE_DIR}/CMakeLists.txt" padwise_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${padwise_epoch}")
endif()
