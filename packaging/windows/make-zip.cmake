# Packs the release zip: Padwise/padwise.exe and Padwise/README.txt, the README with the
# CR LF line ends that Notepad on older Windows needs.
# cmake -DEXE=... -DREADME=... -DVERSION=... -DOUT_DIR=... -P make-zip.cmake
foreach(var EXE README VERSION OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-zip.cmake: ${var} is not set")
  endif()
endforeach()

set(stage ${OUT_DIR}/package)
set(zip ${OUT_DIR}/padwise-${VERSION}-win32.zip)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/Padwise)
file(COPY_FILE ${EXE} ${stage}/Padwise/padwise.exe)
file(READ ${README} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${stage}/Padwise/README.txt "${text}")
file(REMOVE ${zip})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip Padwise
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make-zip.cmake: packing ${zip} failed")
endif()
message(STATUS "Wrote ${zip}")
