# Our own targets build with these warnings; third-party headers come in as SYSTEM.
# They stop the build only where asked (./kit does): a packager's plain build on
# another compiler must not fail on a warning that compiler adds.
option(WARNINGS_AS_ERRORS "Treat the warnings of our own targets as errors" OFF)
function(flowbus_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference)
  if(WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 at -O2/-O3 reports overlapping copies inside libstdc++'s own std::string
  # concatenation (-Wrestrict) that cannot happen; a warning about the library's code,
  # not ours, must not stop an optimised build. Only there: the static checks read the
  # Debug build's flags, and clang does not know this one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
  endif()
endfunction()
