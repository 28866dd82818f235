# Hardening as Debian builds a package (what dpkg-buildflags gives with
# hardening=+all), for every build, native or cross, whether dpkg-buildflags
# is there or not: the stack protector, fortified C library calls, a
# position-independent executable, and a read-only relocation table bound at
# start-up (relro, bind-now).
option(FLOWPUMP_HARDENING "Build with Debian's hardening flags" ON)
if(NOT FLOWPUMP_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Newer compilers, and newer Debian releases, add these; -fcf-protection
# exists only on x86.
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "FLOWPUMP_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    add_compile_options(${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE checks calls only where the compiler optimises (a Debug
# build, at -O0, would only get a warning from the C library's headers), and
# it replaces the calls that the sanitizers intercept, so the sanitizer
# build goes without it. A level given in CFLAGS or CXXFLAGS (a packager's
# dpkg-buildflags) is left as it is; otherwise level 2, as Debian 12 gives,
# replacing any that the compiler sets by itself.
if(NOT FLOWPUMP_SANITIZE AND NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

add_link_options(-Wl,-z,relro -Wl,-z,now)
