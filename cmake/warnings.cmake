# Warning flags for the project's own targets: padwise_warnings(target). The same set for GCC
# on Linux and for the mingw-w64 cross build. Left out: -Wsign-conversion (an int index into
# an array, a glibc flag constant), -Wuseless-cast (a cast to DWORD or INT_PTR is useless on
# one Windows width and needed on the other) and -Wlogical-op (EAGAIN || EWOULDBLOCK, equal on
# Linux, may differ elsewhere): what they flag here is no bug, and a cast would only hush them.
set(PADWISE_WARNING_FLAGS
    -Wall -Wextra -Wpedantic
    -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wold-style-cast
    -Wconversion -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
    -Wredundant-decls -Wextra-semi -Wundef -Wnull-dereference -Wduplicated-cond
    -Wduplicated-branches)

function(padwise_warnings target)
  target_compile_options(${target} PRIVATE ${PADWISE_WARNING_FLAGS})
  if(PADWISE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
