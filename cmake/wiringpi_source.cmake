# The real GPIO library for the tests that run against it, built from its
# public source: FLOWPUMP_WIRINGPI_SOURCE names an archive of a wiringPi 3.x
# release or its unpacked source folder. The source is unpacked or copied
# into real-wiringpi/src of the build folder, never built where the user
# keeps it, and the target real_wiringpi builds it there with the library's
# own Makefile, for the build's own architecture. A cross build also needs
# the target's libcrypt, which Debian's cross sysroot lacks: it is fetched
# from the machine's own Debian mirror with a private apt state and unpacked
# beside the library, never installed.
#
# For the tests, in the including scope:
#   FLOWPUMP_REAL_WIRINGPI_VERSION      the source's release, such as 3.14
#   FLOWPUMP_REAL_WIRINGPI_LIBRARY_DIR  libwiringPi.so and, in a cross build,
#                                       libcrypt.so.1: for LD_LIBRARY_PATH
#   FLOWPUMP_REAL_WIRINGPI_INCLUDE_DIR  wiringPi.h and the library's headers
#   FLOWPUMP_REAL_WIRINGPI_SKIP_REASON  empty when the library is built,
#                                       else why not
#   flowpump_real_wiringpi              an INTERFACE target that compiles
#                                       against the real header and links
#                                       the real library (only when built)
# Bad input stops the configure; a cross libcrypt that cannot be had only
# leaves the library unbuilt, with the reason.

set(FLOWPUMP_WIRINGPI_SOURCE "" CACHE STRING
    "wiringPi 3.x source for the tests against the real library: an archive \
(.tar.gz, .tgz, .tar.xz, .tar.bz2, .zip) or an unpacked source folder; a \
relative path is taken from the project's source folder")

set(FLOWPUMP_REAL_WIRINGPI_VERSION "")
set(FLOWPUMP_REAL_WIRINGPI_LIBRARY_DIR "")
set(FLOWPUMP_REAL_WIRINGPI_INCLUDE_DIR "")
set(FLOWPUMP_REAL_WIRINGPI_SKIP_REASON "")
# The source's absolute path, for the test of this file.
set(flowpump_wiringpi_source "")

set(flowpump_real_dir ${CMAKE_BINARY_DIR}/real-wiringpi)
set(flowpump_real_src ${flowpump_real_dir}/src)
set(flowpump_real_lib ${flowpump_real_dir}/lib)
set(flowpump_real_include ${flowpump_real_dir}/include)
# What a folder needs to be a wiringPi source that its Makefile builds.
set(flowpump_wiringpi_files
    VERSION version.h wiringPi/Makefile wiringPi/wiringPi.c wiringPi/wiringPi.h)

if(FLOWPUMP_WIRINGPI_SOURCE STREQUAL "")
  set(FLOWPUMP_REAL_WIRINGPI_SKIP_REASON
      "no wiringPi source: set FLOWPUMP_WIRINGPI_SOURCE")
  message(STATUS "Real wiringPi: not built (set FLOWPUMP_WIRINGPI_SOURCE to "
                 "its source for the tests against it)")
  return()
endif()

cmake_path(ABSOLUTE_PATH FLOWPUMP_WIRINGPI_SOURCE BASE_DIRECTORY ${CMAKE_SOURCE_DIR}
           NORMALIZE OUTPUT_VARIABLE flowpump_wiringpi_source)
string(REGEX REPLACE "(.)/+$" "\\1" flowpump_wiringpi_source "${flowpump_wiringpi_source}")
set(flowpump_wiringpi_named "FLOWPUMP_WIRINGPI_SOURCE=${FLOWPUMP_WIRINGPI_SOURCE}")
if(NOT IS_ABSOLUTE "${FLOWPUMP_WIRINGPI_SOURCE}")
  string(APPEND flowpump_wiringpi_named
         " (${flowpump_wiringpi_source}: a relative path is taken from the "
         "source folder ${CMAKE_SOURCE_DIR})")
endif()

# Stops the configure, naming the setting, and leaves no half-made source.
macro(flowpump_wiringpi_stop)
  file(REMOVE_RECURSE ${flowpump_real_dir}/unpack)
  flowpump_refuse(FLOWPUMP_WIRINGPI_SOURCE "${flowpump_wiringpi_named}: " ${ARGV}
    "\nThe presets that name it take it from the environment variable "
    "FLOWPUMP_WIRINGPI_SOURCE.")
endmacro()

# The release of the wiringPi source in ROOT, into OUT; stops the configure
# where ROOT is not one or is older than 3.0. WHAT names ROOT in the message.
function(flowpump_wiringpi_release root what out)
  set(missing "")
  foreach(file IN LISTS flowpump_wiringpi_files)
    if(NOT EXISTS ${root}/${file})
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    flowpump_wiringpi_stop("${what} is not a wiringPi source: it has no ${missing}")
  endif()
  file(STRINGS ${root}/VERSION release LIMIT_COUNT 1)
  string(STRIP "${release}" release)
  if(NOT release MATCHES "^([0-9]+)\\.[0-9]+$")
    flowpump_wiringpi_stop(
      "${what} is not a wiringPi release: its VERSION reads '${release}', "
      "not a release number such as 3.14")
  endif()
  if(CMAKE_MATCH_1 LESS 3)
    flowpump_wiringpi_stop(
      "${what} is wiringPi ${release}, and the tests need release 3.0 or later")
  endif()
  set(${out} ${release} PARENT_SCOPE)
endfunction()

if(NOT EXISTS ${flowpump_wiringpi_source})
  flowpump_wiringpi_stop("${flowpump_wiringpi_source} does not exist")
endif()

# A changed source replaces the copy, its objects and what they made.
macro(flowpump_wiringpi_forget_copy)
  file(REMOVE_RECURSE ${flowpump_real_src} ${flowpump_real_include})
  file(GLOB flowpump_old_library ${flowpump_real_lib}/libwiringPi.*)
  if(flowpump_old_library)
    file(REMOVE ${flowpump_old_library})
  endif()
endmacro()

set(flowpump_stamp_file ${flowpump_real_dir}/source.stamp)
set(flowpump_old_stamp "")
if(EXISTS ${flowpump_stamp_file})
  file(READ ${flowpump_stamp_file} flowpump_old_stamp)
endif()

if(IS_DIRECTORY ${flowpump_wiringpi_source})
  flowpump_wiringpi_release(${flowpump_wiringpi_source}
    "the folder ${flowpump_wiringpi_source}" FLOWPUMP_REAL_WIRINGPI_VERSION)
  set(flowpump_stamp "folder ${flowpump_wiringpi_source}")
  if(NOT flowpump_stamp STREQUAL flowpump_old_stamp)
    flowpump_wiringpi_forget_copy()
  endif()
  # Only what the library's build reads, and none of the user's own build
  # products, which may be for another architecture. Timestamps are kept, so
  # make rebuilds only what changed.
  file(MAKE_DIRECTORY ${flowpump_real_src})
  file(COPY ${flowpump_wiringpi_source}/VERSION ${flowpump_wiringpi_source}/version.h
       DESTINATION ${flowpump_real_src})
  foreach(folder wiringPi wiringPiD)
    if(IS_DIRECTORY ${flowpump_wiringpi_source}/${folder})
      file(COPY ${flowpump_wiringpi_source}/${folder} DESTINATION ${flowpump_real_src}
           PATTERN "*.o" EXCLUDE PATTERN "*.a" EXCLUDE PATTERN "*.so*" EXCLUDE)
    endif()
  endforeach()
  # A change there is copied by the configure that the build then runs.
  file(GLOB flowpump_wiringpi_tree_inputs
       ${flowpump_wiringpi_source}/VERSION ${flowpump_wiringpi_source}/version.h
       ${flowpump_wiringpi_source}/wiringPi/Makefile
       ${flowpump_wiringpi_source}/wiringPi/*.c ${flowpump_wiringpi_source}/wiringPi/*.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${flowpump_wiringpi_tree_inputs})
elseif(flowpump_wiringpi_source MATCHES "\\.(tar\\.gz|tgz|tar\\.xz|tar\\.bz2|zip)$")
  file(SHA256 ${flowpump_wiringpi_source} flowpump_archive_hash)
  set(flowpump_stamp "archive ${flowpump_wiringpi_source} ${flowpump_archive_hash}")
  if(flowpump_stamp STREQUAL flowpump_old_stamp AND EXISTS ${flowpump_real_src}/VERSION)
    flowpump_wiringpi_release(${flowpump_real_src}
      "the archive ${flowpump_wiringpi_source}" FLOWPUMP_REAL_WIRINGPI_VERSION)
  else()
    set(flowpump_unpack ${flowpump_real_dir}/unpack)
    file(REMOVE_RECURSE ${flowpump_unpack})
    file(MAKE_DIRECTORY ${flowpump_unpack})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E tar xf ${flowpump_wiringpi_source}
      WORKING_DIRECTORY ${flowpump_unpack}
      RESULT_VARIABLE flowpump_unpacked
      OUTPUT_VARIABLE flowpump_unpack_output ERROR_VARIABLE flowpump_unpack_output)
    if(NOT flowpump_unpacked EQUAL 0)
      string(STRIP "${flowpump_unpack_output}" flowpump_unpack_output)
      flowpump_wiringpi_stop(
        "the archive ${flowpump_wiringpi_source} cannot be unpacked: ${flowpump_unpack_output}")
    endif()
    # The source is the archive's top, or its one folder there, as in a
    # release's archive.
    set(flowpump_unpacked_root ${flowpump_unpack})
    file(GLOB flowpump_unpack_top LIST_DIRECTORIES true ${flowpump_unpack}/*)
    list(LENGTH flowpump_unpack_top flowpump_unpack_count)
    if(NOT EXISTS ${flowpump_unpack}/VERSION AND flowpump_unpack_count EQUAL 1
       AND IS_DIRECTORY ${flowpump_unpack_top})
      set(flowpump_unpacked_root ${flowpump_unpack_top})
    endif()
    flowpump_wiringpi_release(${flowpump_unpacked_root}
      "the archive ${flowpump_wiringpi_source}" FLOWPUMP_REAL_WIRINGPI_VERSION)
    flowpump_wiringpi_forget_copy()
    file(RENAME ${flowpump_unpacked_root} ${flowpump_real_src})
    file(REMOVE_RECURSE ${flowpump_unpack})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${flowpump_wiringpi_source})
else()
  flowpump_wiringpi_stop(
    "${flowpump_wiringpi_source} is neither a folder nor an archive "
    "(.tar.gz, .tgz, .tar.xz, .tar.bz2, .zip)")
endif()
file(WRITE ${flowpump_stamp_file} "${flowpump_stamp}")

find_program(FLOWPUMP_MAKE NAMES make gmake
             DOC "make, for the wiringPi source's own Makefile")
if(NOT FLOWPUMP_MAKE)
  message(FATAL_ERROR "${flowpump_wiringpi_named}: no make is installed to "
                      "build it with its own Makefile (install make)")
endif()

# The target's libcrypt, for a cross build, from the machine's own Debian
# mirror: its apt sources and settings, but its own state, cache and package
# lists in the build folder, for ARCH alone, so that nothing of the
# machine's apt changes; unpacked into WORK/root, never installed. Fetched
# once: a reconfigure uses what is there. Sets OUT to the unpacked
# libcrypt.so.1 itself (crypt.h is in WORK/root/usr/include), or WHY.
function(flowpump_fetch_libcrypt arch work out why)
  set(root ${work}/root)
  file(GLOB unpacked ${root}/lib/*/libcrypt.so.1 ${root}/usr/lib/*/libcrypt.so.1)
  if(NOT (unpacked AND EXISTS ${root}/usr/include/crypt.h))
    find_program(FLOWPUMP_APT_GET apt-get)
    find_program(FLOWPUMP_DPKG_DEB dpkg-deb)
    if(NOT FLOWPUMP_APT_GET OR NOT FLOWPUMP_DPKG_DEB)
      set(${why} "no apt-get and dpkg-deb here to fetch Debian's libcrypt1 and libcrypt-dev"
          PARENT_SCOPE)
      return()
    endif()
    message(STATUS "Real wiringPi: fetching libcrypt1 and libcrypt-dev for ${arch} "
                   "from this machine's Debian mirror")
    set(apt ${work}/apt)
    set(debs ${work}/debs)
    set(log ${work}/apt.log)
    file(REMOVE_RECURSE ${apt} ${debs} ${root})
    file(MAKE_DIRECTORY ${apt}/state/lists/partial ${apt}/cache/archives/partial ${debs} ${root})
    file(TOUCH ${apt}/state/status)
    set(options
        -o Dir::State=${apt}/state -o Dir::State::status=${apt}/state/status
        -o Dir::Cache=${apt}/cache
        -o Dir::Etc::SourceList=/etc/apt/sources.list
        -o Dir::Etc::SourceParts=/etc/apt/sources.list.d
        -o APT::Architecture=${arch} -o APT::Architectures=${arch}
        -o Debug::NoLocking=1 -o Acquire::Retries=3 -q)
    # A failed index of another source does not matter if the download works.
    execute_process(COMMAND ${FLOWPUMP_APT_GET} ${options} update
                    TIMEOUT 600 RESULT_VARIABLE updated
                    OUTPUT_VARIABLE update_output ERROR_VARIABLE update_output)
    file(WRITE ${log} "apt-get update (${updated}):\n${update_output}")
    execute_process(COMMAND ${FLOWPUMP_APT_GET} ${options} download libcrypt1 libcrypt-dev
                    WORKING_DIRECTORY ${debs} TIMEOUT 600 RESULT_VARIABLE downloaded
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(APPEND ${log} "apt-get download (${downloaded}):\n${output}")
    file(REMOVE_RECURSE ${apt})
    if(NOT downloaded EQUAL 0)
      # The first failure of each says why: no network, no mirror for the
      # architecture, no such package.
      set(reason "")
      if(update_output MATCHES "[WE]: Failed to fetch [^ \n]+ +([^\n]*)")
        # No semicolon: the reason stays one word of a CMake list.
        set(reason "apt-get update: ${CMAKE_MATCH_1}, then ")
      endif()
      if(output MATCHES "E: ([^\n]*)")
        string(APPEND reason "apt-get download: ${CMAKE_MATCH_1}")
      else()
        string(APPEND reason "apt-get download failed (${downloaded})")
      endif()
      set(${why} "${reason} (see ${log})" PARENT_SCOPE)
      return()
    endif()
    file(GLOB packages ${debs}/*.deb)
    foreach(package IN LISTS packages)
      execute_process(COMMAND ${FLOWPUMP_DPKG_DEB} -x ${package} ${root}
                      RESULT_VARIABLE extracted ERROR_VARIABLE output)
      if(NOT extracted EQUAL 0)
        string(STRIP "${output}" output)
        set(${why} "dpkg-deb -x ${package} failed: ${output}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    file(GLOB unpacked ${root}/lib/*/libcrypt.so.1 ${root}/usr/lib/*/libcrypt.so.1)
    if(NOT (unpacked AND EXISTS ${root}/usr/include/crypt.h))
      set(${why} "the packages in ${debs} hold no libcrypt.so.1 and crypt.h" PARENT_SCOPE)
      return()
    endif()
  endif()
  list(GET unpacked 0 library)
  file(REAL_PATH ${library} library)
  set(${out} ${library} PARENT_SCOPE)
  set(${why} "" PARENT_SCOPE)
endfunction()

set(flowpump_wiringpi_libs "")
set(flowpump_wiringpi_cflags "")
set(flowpump_libcrypt "")
set(flowpump_libcrypt_outputs "")
if(CMAKE_CROSSCOMPILING)
  if(NOT FLOWPUMP_DEB_ARCHITECTURE)
    set(flowpump_libcrypt_why
        "the toolchain file names no Debian architecture (FLOWPUMP_DEB_ARCHITECTURE)")
    set(flowpump_libcrypt_arch ${CMAKE_SYSTEM_PROCESSOR})
  else()
    set(flowpump_libcrypt_arch ${FLOWPUMP_DEB_ARCHITECTURE})
    set(flowpump_libcrypt_dir ${flowpump_real_dir}/libcrypt-${flowpump_libcrypt_arch})
    flowpump_fetch_libcrypt(${flowpump_libcrypt_arch} ${flowpump_libcrypt_dir}
                            flowpump_libcrypt flowpump_libcrypt_why)
  endif()
  if(flowpump_libcrypt_why)
    set(FLOWPUMP_REAL_WIRINGPI_SKIP_REASON
        "no libcrypt for ${flowpump_libcrypt_arch}: ${flowpump_libcrypt_why}")
    message(STATUS "Real wiringPi ${FLOWPUMP_REAL_WIRINGPI_VERSION}: not built: "
                   "${FLOWPUMP_REAL_WIRINGPI_SKIP_REASON}")
    return()
  endif()
  # The Makefile takes no LDFLAGS: the library path goes with its libraries.
  set(flowpump_wiringpi_libs
      "-L${flowpump_real_lib} -Wl,-rpath-link,${flowpump_real_lib} -lm -lpthread -lrt -lcrypt")
  set(flowpump_wiringpi_cflags "-I${flowpump_libcrypt_dir}/root/usr/include")
  # The build puts it beside the library, where the runtime finds it too.
  set(flowpump_libcrypt_outputs ${flowpump_real_lib}/libcrypt.so.1 ${flowpump_real_lib}/libcrypt.so)
endif()

set(flowpump_real_library ${flowpump_real_lib}/libwiringPi.so.${FLOWPUMP_REAL_WIRINGPI_VERSION})
file(GLOB flowpump_wiringpi_inputs
     ${flowpump_real_src}/VERSION ${flowpump_real_src}/version.h
     ${flowpump_real_src}/wiringPi/Makefile
     ${flowpump_real_src}/wiringPi/*.c ${flowpump_real_src}/wiringPi/*.h)
# The library is what the command makes. The rest it leaves with times of
# their own (a header replaced only where it changed, a link, a copy made
# before the library): as outputs of their own, a later build would touch
# each one not newer than the library, through the link the library
# itself, and compile and link again what uses them, perhaps while a test
# runs it.
add_custom_command(
  OUTPUT ${flowpump_real_library}
  BYPRODUCTS ${flowpump_real_lib}/libwiringPi.so
             ${flowpump_real_include}/wiringPi.h ${flowpump_libcrypt_outputs}
  COMMAND ${CMAKE_COMMAND}
          -DMAKE=${FLOWPUMP_MAKE} -DCC=${CMAKE_C_COMPILER}
          -DSOURCE_DIR=${flowpump_real_src}/wiringPi
          -DVERSION=${FLOWPUMP_REAL_WIRINGPI_VERSION}
          -DLIBRARY_DIR=${flowpump_real_lib} -DINCLUDE_DIR=${flowpump_real_include}
          -DLIBS=${flowpump_wiringpi_libs} -DEXTRA_CFLAGS=${flowpump_wiringpi_cflags}
          -DLIBCRYPT=${flowpump_libcrypt}
          -P ${CMAKE_CURRENT_LIST_DIR}/wiringpi_make.cmake
  DEPENDS ${flowpump_wiringpi_inputs} ${flowpump_libcrypt}
          ${CMAKE_CURRENT_LIST_DIR}/wiringpi_make.cmake
  COMMENT "Building wiringPi ${FLOWPUMP_REAL_WIRINGPI_VERSION} with its own Makefile"
  VERBATIM)
add_custom_target(real_wiringpi ALL DEPENDS ${flowpump_real_library})

# The board's header is a system header there: so it is here.
add_library(flowpump_real_wiringpi INTERFACE)
target_include_directories(flowpump_real_wiringpi SYSTEM INTERFACE ${flowpump_real_include})
# Imported, so that every configure links it by the same full path: a plain
# path that does not exist yet (a first configure) links as -lwiringPi, and
# the next configure's changed link line would relink the programs, perhaps
# while a test runs them.
add_library(flowpump_real_wiringpi_library SHARED IMPORTED)
set_target_properties(flowpump_real_wiringpi_library PROPERTIES
  IMPORTED_LOCATION ${flowpump_real_lib}/libwiringPi.so
  IMPORTED_SONAME libwiringPi.so)
target_link_libraries(flowpump_real_wiringpi INTERFACE flowpump_real_wiringpi_library)
if(CMAKE_CROSSCOMPILING)
  # The library's own libcrypt, for the link of a program against it.
  target_link_options(flowpump_real_wiringpi INTERFACE "LINKER:-rpath-link,${flowpump_real_lib}")
endif()
add_dependencies(flowpump_real_wiringpi real_wiringpi)

set(FLOWPUMP_REAL_WIRINGPI_LIBRARY_DIR ${flowpump_real_lib})
set(FLOWPUMP_REAL_WIRINGPI_INCLUDE_DIR ${flowpump_real_include})
message(STATUS "Real wiringPi: ${FLOWPUMP_REAL_WIRINGPI_VERSION} from "
               "${flowpump_wiringpi_source}, built in ${flowpump_real_dir}")
