#!/usr/bin/env bash
# The install, staged in a scratch folder (DESTDIR) and used from there:
#  - it holds the programs, their shared libraries and the modules, and
#    nothing else;
#  - every installed program, library and module finds the libraries it
#    needs, ours inside the install;
#  - the installed vrx makes a demo data set and the installed dravel-script
#    deletes a brand from it;
#  - a program in the installed bin/ loads the lookup component by name from
#    the installed module folder (the module tests' binary, copied there, runs
#    the module's own test).
#
#   main/install_test.sh BUILD BINDIR LIBDIR MODULE_TESTS
set -euo pipefail
build=$1
bindir=$2
libdir=$3
module_tests=$4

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
expected=$(printf '%s\n' \
  "$bindir/DRAVEL_MARKS" "$bindir/dravel-script" "$bindir/vrx" \
  "$libdir/vantrexo/libvantrexo_platform.so" "$libdir/vantrexo/libvrx_engine.so" \
  "$libdir/vantrexo/libvantrexo_modules.so" \
  "$libdir/vantrexo/modules/999999-Quervilos.so" "$libdir/vantrexo/modules/DRAVEL_MARKS.so" |
  sort)
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$installed" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  fail "the installed files are not the expected ones (< expected, > installed)"
fi

# Every library found; ours from the install, never from the build tree.
while read -r file; do
  deps=$(ldd "$root/$file") || fail "ldd $file failed"
  if grep -q 'not found' <<< "$deps"; then
    echo "$deps" >&2
    fail "$file: a library is not found"
  fi
  while read -r lib; do
    [[ "$(realpath "$lib")" == "$root/$libdir/vantrexo/"* ]] ||
      fail "$file loads $lib, outside the install"
  done < <(awk '/lib(vantrexo_platform|vrx_engine|vantrexo_modules)\.so/ { print $3 }' <<< "$deps")
done <<< "$expected"

# A deletion on demo data, by the installed programs.
export VANTREXO_USUARIO=INSTALADOR
drive=$stage/drive
"$root/$bindir/vrx" --drive "$drive" demo > "$stage/demo.log" 2>&1 ||
  { cat "$stage/demo.log" >&2; fail "vrx demo failed"; }
product_bytes() { "$root/$bindir/vrx" --drive "$drive" dump PRODUTO | wc -c; }
before=$(product_bytes)
printf 'answer 6\ntype A02\nkey 13\nkey 13\nclose\n' > "$stage/script"
status=0
VANTREXO_DRIVE=$drive "$root/$bindir/dravel-script" < "$stage/script" > "$stage/transcript" ||
  status=$?
[ "$status" = 0 ] || { cat "$stage/transcript" >&2; fail "dravel-script exited $status"; }
grep -q '^text Ds_MAR "..*"' "$stage/transcript" ||
  { cat "$stage/transcript" >&2; fail "brand A02 was not shown"; }
grep -q '^msgbox 48 "Fim da Eliminações !!!" -> 1$' "$stage/transcript" ||
  { cat "$stage/transcript" >&2; fail "the deletion did not end"; }
after=$(product_bytes)
[ "$after" -lt "$before" ] || fail "no product deleted ($before bytes of PRODUTO, then $after)"

# The module loader of a program in bin/, where no module lies, finds the
# lookup in the installed module folder and runs it.
if compgen -G "$root/$bindir/*.so" > /dev/null; then fail "a module in $bindir"; fi
cp "$module_tests" "$root/$bindir/"
"$root/$bindir/$(basename "$module_tests")" --gtest_filter='QuervilosModule.*' \
  > "$stage/module.log" 2>&1 ||
  { cat "$stage/module.log" >&2; fail "the lookup was not run from the installed module folder"; }
grep -q '\[  PASSED  \] 1 test' "$stage/module.log" ||
  { cat "$stage/module.log" >&2; fail "no module test ran"; }
echo "install test: ok ($root)"
