#!/usr/bin/env bash
# Runs the real "dateweave --selftest" once, as a user would, with no display and a
# platform plugin that cannot load (so any GUI toolkit object would abort the run),
# and checks what it promises: standard output equal to the report, the header lines,
# and the exit status that the report's verdict line names.
#   selftest_command_run.sh DATEWEAVE
# Only exit status 0 passes: this machine has everything the self-test needs.
set -uo pipefail
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

start=$(date +%s%N)
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform LOCALAPPDATA="$dir/data" \
  "$bin" --selftest --log "$dir/st.log" >"$dir/out.txt" 2>"$dir/err.txt"
status=$?
echo "self-test exit status $status after $((($(date +%s%N) - start) / 1000000)) ms"

fail() {
  echo "FAILED: $*"
  echo "---- report ----"
  cat "$dir/st.log" 2>/dev/null || cat "$dir/out.txt"
  echo "---- stderr ----"
  cat "$dir/err.txt"
  exit 1
}

[ -s "$dir/err.txt" ] && fail "the self-test wrote to standard error"
[ -f "$dir/st.log" ] || fail "no report at --log"
cmp -s "$dir/out.txt" "$dir/st.log" || fail "standard output differs from the report"
[ -e "$dir/data/DateWeave/selftest.log" ] && fail "the report also went to the data folder"

head -n1 "$dir/st.log" | grep -Eq '^Date Weave 1\.2\.0 self-test  \([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\)$' ||
  fail "header line"
grep -Eq '^app folder: .+  frozen=False$' "$dir/st.log" || fail "app folder line"
grep -Eq '^tesseract: /' "$dir/st.log" || fail "no Tesseract found (scripts/install-deps.sh installs it)"
grep -Eq '^PASS: signed-update check works in this build \(cryptography OpenSSL 3\.' "$dir/st.log" ||
  fail "signature line"
grep -q '^OpenH264' "$dir/st.log" && fail "an OpenH264 line in this build"

last=$(tail -n1 "$dir/st.log")
case $status in
0)
  [ "$last" = "SELFTEST PASSED" ] || fail "exit 0 but the last line is: $last"
  grep -q '^FAIL' "$dir/st.log" && fail "exit 0 with a FAIL line"
  ;;
*)
  fail "exit status $status"
  ;;
esac
echo "ok"
