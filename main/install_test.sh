#!/usr/bin/env bash
# The install, staged in a scratch folder (DESTDIR) and used from there:
#  - it holds the programs, their shared libraries, the modules, the desktop
#    entry, the metainfo, the icons, the manual pages and the documents, and
#    nothing else;
#  - every installed program, library and module finds the libraries it
#    needs, ours inside the install;
#  - the desktop entry, the metainfo and the manual pages pass Debian's own
#    checks; each PNG icon has the size its folder names;
#  - the installed programs tell the version, the metainfo's release;
#  - run from /, the installed vrx makes a demo data set and the installed
#    dravel-script deletes a brand from it;
#  - a program in the installed bin/ loads the lookup component by name from
#    the installed module folder (the module tests' binary, copied there, runs
#    the module's own test);
#  - the installed DRAVEL_MARKS opens its window on a virtual display, with
#    the window class the desktop entry names.
#
#   main/install_test.sh BUILD BINDIR LIBDIR DATADIR MANDIR VERSION MODULE_TESTS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
bindir=$2
libdir=$3
datadir=$4
mandir=$5
version=$6
module_tests=$7

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/vantrexo
root=$stage$prefix
fail() {
  echo "install test: $*" >&2
  exit 1
}

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" > "$stage/install.log" ||
  { cat "$stage/install.log" >&2; fail "cmake --install failed"; }

# The layout, exactly.
id=com.vantrexo.DravelMarks
icon_sizes="16 24 32 48 64 128 256"
programs="$bindir/DRAVEL_MARKS $bindir/dravel-script $bindir/vrx"
libraries="$libdir/vantrexo/libvantrexo_platform.so $libdir/vantrexo/libvrx_engine.so
  $libdir/vantrexo/libvantrexo_modules.so
  $libdir/vantrexo/modules/999999-Quervilos.so $libdir/vantrexo/modules/DRAVEL_MARKS.so"
desktop=$datadir/applications/$id.desktop
metainfo=$datadir/metainfo/$id.metainfo.xml
pages="$mandir/man1/vrx.1.gz $mandir/man1/dravel-script.1.gz $mandir/man1/DRAVEL_MARKS.1.gz"
expected=$(
  printf '%s\n' $programs $libraries "$desktop" "$metainfo" $pages \
    "$datadir/icons/hicolor/scalable/apps/$id.svg" \
    "$datadir/doc/vantrexo-dravel-marks/copyright" "$datadir/doc/vantrexo-dravel-marks/changelog.gz"
  for size in $icon_sizes; do echo "$datadir/icons/hicolor/${size}x$size/apps/$id.png"; done
)
expected=$(sort <<< "$expected")
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$installed" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  fail "the installed files are not the expected ones (< expected, > installed)"
fi

# Every library found; ours from the install, never from the build tree.
for file in $programs $libraries; do
  deps=$(ldd "$root/$file") || fail "ldd $file failed"
  if grep -q 'not found' <<< "$deps"; then
    echo "$deps" >&2
    fail "$file: a library is not found"
  fi
  while read -r lib; do
    [[ "$(realpath "$lib")" == "$root/$libdir/vantrexo/"* ]] ||
      fail "$file loads $lib, outside the install"
  done < <(awk '/lib(vantrexo_platform|vrx_engine|vantrexo_modules)\.so/ { print $3 }' <<< "$deps")
done

# Debian's checks of the desktop entry, the metainfo and the manual pages.
# desktop-file-validate and man exit 0 on a warning, so their output must be
# empty; appstreamcli fails on warnings as well as errors.
out=$(desktop-file-validate "$root/$desktop" 2>&1) && [ -z "$out" ] ||
  { echo "$out" >&2; fail "desktop-file-validate finds fault with the desktop entry"; }
for check in "validate --no-net $root/$metainfo" "validate-tree --no-net $root"; do
  appstreamcli $check > "$stage/appstream.log" 2>&1 ||
    { cat "$stage/appstream.log" >&2; fail "appstreamcli $check failed"; }
done
for page in $pages; do
  warnings=$(man --warnings -E UTF-8 -l "$root/$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || { echo "$warnings" >&2; fail "$page: groff warns"; }
  text=$(man -E UTF-8 -l "$root/$page")
  grep -q "vantrexo-dravel-marks $version" <<< "$text" ||
    fail "$page: its footer does not name version $version"
done

# The desktop entry starts an installed program, with an installed icon.
entry() { sed -n "s/^$1=//p" "$root/$desktop"; }
[ "$(entry Exec)" = DRAVEL_MARKS ] && [ "$(entry TryExec)" = DRAVEL_MARKS ] ||
  fail "the desktop entry does not start DRAVEL_MARKS"
[ "$(entry Icon)" = "$id" ] || fail "the desktop entry's icon is not $id"
[ "$(entry Categories)" = "Office;" ] || fail "the desktop entry is not in the Office menu"
for size in $icon_sizes; do
  kind=$(file "$root/$datadir/icons/hicolor/${size}x$size/apps/$id.png")
  grep -q "PNG image data, $size x $size," <<< "$kind" ||
    fail "the ${size}x$size icon is not $size x $size: $kind"
done

# The version, the same everywhere.
grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$root/$metainfo" ||
  fail "the metainfo has no release $version"
for program in vrx dravel-script; do
  [ "$("$root/$bindir/$program" --version)" = "$program $version" ] ||
    fail "$program --version does not print $version"
done

# A deletion on demo data, by the installed programs.
bash "$here/../dist/installed_deletion.sh" "$root/$bindir" "$stage"

# The module loader of a program in bin/, where no module lies, finds the
# lookup in the installed module folder and runs it.
if compgen -G "$root/$bindir/*.so" > /dev/null; then fail "a module in $bindir"; fi
cp "$module_tests" "$root/$bindir/"
(cd / && "$root/$bindir/$(basename "$module_tests")" --gtest_filter='QuervilosModule.*') \
  > "$stage/module.log" 2>&1 ||
  { cat "$stage/module.log" >&2; fail "the lookup was not run from the installed module folder"; }
grep -q '\[  PASSED  \] 1 test' "$stage/module.log" ||
  { cat "$stage/module.log" >&2; fail "no module test ran"; }

# The window on a virtual display, and its class: the desktop entry's
# StartupWMClass, so that the dock shows the entry's icon for it; also when
# the program is started under another name (here a symbolic link).
title="Exclui Produtos por Marca"
ln -s "$root/$bindir/DRAVEL_MARKS" "$stage/exclui-marca"
cat > "$stage/window.sh" << END
cd /
VANTREXO_DRIVE='$stage/drive' '$stage/exclui-marca' 2> '$stage/window.log' &
status=1
for _ in \$(seq 100); do
  if xwininfo -root -tree | grep -F '"$title": ('; then status=0; break; fi
  sleep 0.1
done
kill \$!
wait \$!
exit \$status
END
status=0
env -u QT_QPA_PLATFORM xvfb-run -a bash "$stage/window.sh" > "$stage/windows" || status=$?
[ "$status" = 0 ] || { cat "$stage/window.log" >&2; fail "the window did not open within 10 s"; }
class=$(grep -m1 -F "\"$title\": (" "$stage/windows" | sed 's/.*": ("[^"]*" "\([^"]*\)").*/\1/')
[ "$class" = "$(entry StartupWMClass)" ] ||
  fail "the window's class is \"$class\", not the desktop entry's StartupWMClass"
echo "install test: ok ($root)"
