# Read by cpack once per generator. The files' times are the commit's.
include(${CPACK_PADWISE_SOURCE_DIR}/packaging/source-date.cmake)

# Without dpkg-shlibdeps CPackDeb only mentions it and writes a .deb with an empty Depends,
# which installs and then fails to start; stop instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The same search as CPackDeb's (which takes its result): an executable file only.
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW)
  find_program(SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
  cmake_policy(POP)
  if(NOT SHLIBDEPS_EXECUTABLE)
    message(FATAL_ERROR
            "dpkg-shlibdeps not found, so the .deb would depend on nothing. It comes with "
            "dpkg-dev: install that (apt-get install dpkg-dev, or bash scripts/install-deps.sh "
            "package) and build the package again.")
  endif()
endif()
