#!/usr/bin/env bash
# The Debian package as a workstation gets it:
#  - its Depends name what the programs need at run time: the Qt libraries
#    and SQLite (found by dpkg-shlibdeps), the platform plug-ins, Qt's
#    translations and the three font packages (declared);
#  - its programs, libraries and modules are built with Debian's hardening
#    (stack protector, read-only relocations, bind-now);
#  - apt can install it here: its dependencies resolve (a simulation, which
#    changes nothing);
#  - its own programs, unpacked into a scratch folder and run from /, tell
#    the package's version, make a demo data set and delete a brand from it.
#
#   dist/package_test.sh PACKAGE.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "$1")
fail() {
  echo "package test: $*" >&2
  exit 1
}

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libsqlite3-0 qt6-qpa-plugins \
  qt6-translations-l10n fonts-wine fonts-dejavu-core fonts-liberation hicolor-icon-theme; do
  grep -qE "(^|, )$needed( |,|$)" <<< "$depends" || fail "Depends does not name $needed: $depends"
done

apt-get install -s "$deb" > /dev/null || fail "apt cannot install $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
bin=$scratch/root/usr/bin
while read -r elf; do
  name=${elf#"$scratch/root/"}
  headers=$(readelf --dynamic --program-headers --dyn-syms -W "$elf")
  grep -q 'FLAGS.*BIND_NOW' <<< "$headers" || fail "$name: not linked with bind-now"
  grep -q GNU_RELRO <<< "$headers" || fail "$name: no read-only relocations"
  grep -q __stack_chk_fail <<< "$headers" || fail "$name: no stack protector"
done < <(find "$scratch/root" -type f \( -name '*.so' -o -path '*/bin/*' \))
version=$(dpkg-deb -f "$deb" Version)
for program in vrx dravel-script; do
  [ "$(cd / && "$bin/$program" --version)" = "$program $version" ] ||
    fail "$program --version does not print the package's version $version"
done
bash "$here/installed_deletion.sh" "$bin" "$scratch"
echo "package test: ok ($(basename "$deb"))"
