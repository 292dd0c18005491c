# Debian's hardening for the Linux build, as dpkg-buildflags gives it with hardening=+all:
# a stack protector, libc calls checked against the buffer sizes the compiler knows, and
# every symbol bound at start behind a read-only GOT (relro, bind-now). The checked calls
# need optimisation, so the Debug builds the sanitizers use go without them.
if(NOT WIN32)
  add_compile_options(-fstack-protector-strong)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
