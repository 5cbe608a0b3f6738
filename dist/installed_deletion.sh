#!/usr/bin/env bash
# The installed programs at work, run from / so that nothing is found through
# the current folder: vrx makes a demo data set in a scratch folder, and
# dravel-script deletes brand A02 from it (at least one product goes).
#
#   dist/installed_deletion.sh BINDIR SCRATCH
set -euo pipefail
bin=$1
scratch=$2
fail() {
  echo "installed deletion: $*" >&2
  exit 1
}
cd /

export VANTREXO_USUARIO=INSTALADOR
drive=$scratch/drive
"$bin/vrx" --drive "$drive" demo > "$scratch/demo.log" 2>&1 ||
  { cat "$scratch/demo.log" >&2; fail "vrx demo failed"; }
product_bytes() { "$bin/vrx" --drive "$drive" dump PRODUTO | wc -c; }
before=$(product_bytes)
printf 'answer 6\ntype A02\nkey 13\nkey 13\nclose\n' > "$scratch/script"
status=0
VANTREXO_DRIVE=$drive "$bin/dravel-script" < "$scratch/script" > "$scratch/transcript" ||
  status=$?
[ "$status" = 0 ] || { cat "$scratch/transcript" >&2; fail "dravel-script exited $status"; }
grep -q '^text Ds_MAR "..*"' "$scratch/transcript" ||
  { cat "$scratch/transcript" >&2; fail "brand A02 was not shown"; }
grep -q '^msgbox 48 "Fim da Eliminações !!!" -> 1$' "$scratch/transcript" ||
  { cat "$scratch/transcript" >&2; fail "the deletion did not end"; }
after=$(product_bytes)
[ "$after" -lt "$before" ] || fail "no product deleted ($before bytes of PRODUTO, then $after)"
