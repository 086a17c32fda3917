# sonovar_find_linkable(PREFIX MODULE SYMBOL): pkg-config's MODULE as the imported target
# PkgConfig::PREFIX, with PREFIX_FOUND true only when a program of this build links with it
# (a 32-bit build on a 64-bit system must not take the system's 64-bit libraries for its
# own).
find_package(PkgConfig)
include(CheckCSourceCompiles)
function(sonovar_find_linkable prefix module symbol)
  if(NOT PkgConfig_FOUND)
    return()
  endif()
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(NOT ${prefix}_FOUND)
    return()
  endif()
  set(CMAKE_REQUIRED_LIBRARIES ${${prefix}_LINK_LIBRARIES})
  set(CMAKE_REQUIRED_QUIET ON)
  check_c_source_compiles("char ${symbol}(void); int main(void) { return ${symbol}() != 0; }"
    ${prefix}_LINKS)
  if(NOT ${prefix}_LINKS)
    set(${prefix}_FOUND 0 PARENT_SCOPE)
  endif()
endfunction()
