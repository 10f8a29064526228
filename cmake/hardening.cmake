# Release flags for every toolchain: no path of the build machine in what is built, and on Linux
# Debian's hardening, for the program and for the tests that run it.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# __FILE__ and any debug information name the sources relative to the tree, wherever it lies.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)

option(REELOUT_HARDENING "Debian's hardening flags (Linux builds)" ON)
if(NOT REELOUT_HARDENING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# What dpkg-buildflags gives with hardening=+all; the build type keeps choosing -O and -g, and the
# prefix map above stands for Debian's own (which maps only the directory it runs in).
set(hardening_cppflags -Wdate-time -D_FORTIFY_SOURCE=2)
set(hardening_cxxflags -fstack-protector-strong -Wformat -Werror=format-security)
set(hardening_ldflags -Wl,-z,relro -Wl,-z,now)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
        "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
        "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(TOLOWER ${kind} name)
    separate_arguments(hardening_${name} UNIX_COMMAND "${flags}")
  endforeach()
endif()
# Newer dpkg-buildflags add these two; Debian 12's leaves them out. Only where the compiler has them
# for its target (control flow protection is x86's).
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "has${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag} AND NOT flag IN_LIST hardening_cxxflags)
    list(APPEND hardening_cxxflags ${flag})
  endif()
endforeach()
# The sanitizers intercept the plain library calls; the checked variants would bypass them.
# glibc's checked variants need the optimiser, so a Debug build goes without them.
if(REELOUT_SANITIZE OR REELOUT_FUZZ)
  list(FILTER hardening_cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
else()
  list(TRANSFORM hardening_cppflags REPLACE "^(-D_FORTIFY_SOURCE.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
endif()

add_compile_options(${hardening_cppflags} ${hardening_cxxflags})
add_link_options(${hardening_ldflags})
# PIE, as Debian's compilers default to: -fPIE, not the -fPIC that CMake would give the static
# libraries, since they only ever go into programs.
check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  add_compile_options(-fPIE)
  add_link_options(-pie)
endif()
