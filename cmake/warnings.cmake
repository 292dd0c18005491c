# Warning flags for the project's own targets: padwise_warnings(target).
function(padwise_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PADWISE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
