#!/usr/bin/env bash
# Makes the GPIO library's own Debian package, wiringpi 3.14, from the
# build's copy of its source (built already by the build), as its release
# build makes it: the library's Makefile installs it with its install-deb
# target, then dpkg-deb builds the package. The release's package also
# holds the gpio tool, which the source kept here has not.
#
# Usage: library_package.sh SOURCE_DIR CC ARCH OUT_DIR
#   SOURCE_DIR  the library's wiringPi folder, already built
set -euo pipefail
source_dir=$1 cc=$2 arch=$3 out=$4
version=$(cat "$source_dir/../VERSION")
package=$out/wiringpi.folder
rm -rf "$package"
mkdir -p "$package/DEBIAN"
make -s -C "$source_dir" CC="$cc" WIRINGPI_SONAME_SUFFIX= DEB_DESTDIR="$package" install-deb >/dev/null
# Its link names the folder it was made in: here, the library beside it.
ln -sfn "libwiringPi.so.$version" "$package/usr/lib/libwiringPi.so"
cat >"$package/DEBIAN/control" <<CONTROL
Package: wiringpi
Version: $version
Section: libraries
Priority: optional
Architecture: $arch
Depends: libc6, libcrypt1
Maintainer: wiringPi's authors
Description: The wiringPi libraries and headers
 The GPIO library, from its source release $version.
CONTROL
printf '#!/bin/sh\nset -e\nldconfig\n' >"$package/DEBIAN/postinst"
chmod 0755 "$package/DEBIAN/postinst"
dpkg-deb --root-owner-group -Zxz --build "$package" "$out/wiringpi_${version}_$arch.deb" >/dev/null
rm -rf "$package"
echo "$out/wiringpi_${version}_$arch.deb"
