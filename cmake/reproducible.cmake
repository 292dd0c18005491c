# Two builds of one commit give the same bytes wherever they lie: the checkout's and the build
# folder's paths stay out of the objects (debug information, __FILE__; sources then read
# ./backends/..., found by a debugger started in the checkout), and mingw's linker writes no
# time into the PE header. GCC takes the last map that matches, and the build folder usually
# lies inside the checkout, so its map comes second.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
