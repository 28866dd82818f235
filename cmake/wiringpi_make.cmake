# Builds the wiringPi source copied by wiringpi_source.cmake with its own
# Makefile, and puts the library, its development link and its headers where
# the tests take them. make's output is shown only where it fails.
# Run as: cmake -DMAKE=... -DCC=... -DSOURCE_DIR=<copy>/wiringPi -DVERSION=...
#   -DLIBRARY_DIR=... -DINCLUDE_DIR=... [-DLIBS=...] [-DEXTRA_CFLAGS=...]
#   [-DLIBCRYPT=<the target's libcrypt.so.1, for a cross build>]
#   -P wiringpi_make.cmake

# The library is built with its own flags alone: none of this build's
# (CFLAGS with -Werror, say) and no parent make's job server or variables.
foreach(variable MAKEFLAGS MFLAGS GNUMAKEFLAGS MAKELEVEL MAKEOVERRIDES
                 CFLAGS CPPFLAGS LDFLAGS EXTRA_CFLAGS LIBS CC V Q
                 WIRINGPI_SONAME_SUFFIX)
  unset(ENV{${variable}})
endforeach()

# A cross build's libcrypt, under its soname beside the library, and the
# name the linker looks for, which LIBS points it to.
file(MAKE_DIRECTORY ${LIBRARY_DIR} ${INCLUDE_DIR})
if(LIBCRYPT)
  file(COPY_FILE ${LIBCRYPT} ${LIBRARY_DIR}/libcrypt.so.1)
  file(CREATE_LINK libcrypt.so.1 ${LIBRARY_DIR}/libcrypt.so SYMBOLIC)
endif()

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
# Its soname is libwiringPi.so, as on a board.
set(arguments -C ${SOURCE_DIR} -j${jobs} CC=${CC} WIRINGPI_SONAME_SUFFIX=)
if(LIBS)
  list(APPEND arguments "LIBS=${LIBS}")
endif()
if(EXTRA_CFLAGS)
  list(APPEND arguments "EXTRA_CFLAGS=${EXTRA_CFLAGS}")
endif()
execute_process(COMMAND ${MAKE} ${arguments}
                RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "wiringPi ${VERSION}: its make failed (${built}):\n${output}")
endif()

# The copies are new files, newer than what they were made from; a header
# is replaced only where it changed, so that what includes it is rebuilt
# only then.
set(library libwiringPi.so.${VERSION})
file(COPY_FILE ${SOURCE_DIR}/${library} ${LIBRARY_DIR}/${library})
file(CREATE_LINK ${library} ${LIBRARY_DIR}/libwiringPi.so SYMBOLIC)
file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h)
foreach(header IN LISTS headers)
  file(COPY_FILE ${SOURCE_DIR}/${header} ${INCLUDE_DIR}/${header} ONLY_IF_DIFFERENT)
endforeach()
