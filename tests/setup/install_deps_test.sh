#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for apt-get, sudo, npm and the readers on PATH: it asks
# apt-get for what the tests run (libemail-address-perl included), and a reader that cannot start
# stops it with one line naming that reader. Nothing on the machine is installed or changed.
# Usage: install_deps_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shims=$work/bin
mkdir -p "$shims"

# Every stand-in logs its arguments and prints a line, unless $FAIL names it (or the reader
# script it was given): then it says on stderr what the real one says when its piece is missing.
shim() {
  local name=$1 failure=$2
  cat >"$shims/$name" <<EOF
#!/usr/bin/env bash
echo "$name \$*" >>"$work/log"
for word in "$name" "\$@"; do
  if [ "\${FAIL:-}" = "\$(basename -- "\$word")" ]; then
    printf '%b' "$failure" >&2
    exit \${FAIL_STATUS:-2}
  fi
done
[ "\${FAIL:-}" = "silent-$name" ] && exit 0
echo "$name ok"
EOF
  chmod +x "$shims/$name"
}
shim apt-get ''
shim npm ''
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$shims/sudo" && chmod +x "$shims/sudo"
# dpkg: an amd64 machine whose foreign architectures are $FOREIGN; an added one is only logged.
cat >"$shims/dpkg" <<EOF
#!/usr/bin/env bash
echo "dpkg \$*" >>"$work/log"
case "\$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) [ -n "\${FOREIGN:-}" ] && echo "\$FOREIGN" ;;
esac
exit 0
EOF
chmod +x "$shims/dpkg"
shim msgconvert "Can't locate Email/Address.pm in @INC (you may need to install the Email::Address module) (@INC contains: /etc/perl /usr/share/perl5) at /usr/share/perl5/Email/Outlook/Message.pm line 12.\nBEGIN failed--compilation aborted at /usr/bin/msgconvert line 5.\n"
shim node "node:internal/modules/cjs/loader:1210\n  throw err;\n  ^\n\nError: Cannot find module '@kenjiuno/msgreader'\nRequire stack:\n- tests/readers/msgdump.js\n"
shim python3 "Traceback (most recent call last):\n  File tests/readers/cfb_olefile.py, line 9, in <module>\n    import olefile\nModuleNotFoundError: No module named 'olefile'\n"
shim olecfinfo "olecfinfo: unable to open file.\n"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run FAIL: the set-up with that stand-in failing; sets status and err.
run() {
  rm -f "$work/log"
  FAIL=$1 PATH="$shims:$PATH" OLM_PYTHON3="$shims/python3" bash "$src/scripts/install-deps.sh" \
    >"$work/out" 2>"$work/err"
  status=$?
  err=$(cat "$work/err")
}

# Nothing fails: every package of the lists is asked for, the npm readers are installed, and
# every reader is started once.
run none
[ "$status" -eq 0 ] || fail "all readers start: exit $status, stderr: $err"
install_line=$(grep -E '^apt-get .*install' "$work/log")
for package in libemail-address-perl libemail-outlook-message-perl python3-olefile libolecf-utils nodejs; do
  grep -q -w -- "$package" <<<"$install_line" || fail "apt-get was not asked for $package: $install_line"
done
grep -q -E '^npm (ci|install)' "$work/log" || fail "npm did not install tests/readers"
# The 32-bit packages (zlib for the 32-bit conformance host) need their architecture first.
grep -q -w -- "zlib1g-dev:i386" <<<"$install_line" || fail "apt-get was not asked for zlib1g-dev:i386: $install_line"
[ "$(grep -n -E '^dpkg --add-architecture i386' "$work/log" | cut -d: -f1)" -lt \
  "$(grep -n -E '^apt-get .*update' "$work/log" | cut -d: -f1)" ] 2>/dev/null ||
  fail "dpkg --add-architecture i386 did not come before apt-get update"
for started in "msgconvert .*tiny.msg" "node .*msgdump.js .*tiny.msg" "node .*cfb_npm.js .*tiny.msg" \
  "python3 .*cfb_olefile.py .*tiny.msg" "olecfinfo .*tiny.msg" "node -e .*mailparser.*ical.js.*vcf" \
  "python3 -c import icalendar, vobject, recurring_ical_events"; do
  [ "$(grep -c -E "^$started" "$work/log")" -eq 1 ] || fail "not started once: $started"
done

# A machine that has the i386 architecture already is not asked to add it again; wine32:i386 is
# asked for.
FOREIGN=i386 run none
grep -q '^dpkg --add-architecture' "$work/log" && fail "i386 added again on a machine that has it"
grep -q -w 'wine32:i386' <<<"$(grep -E '^apt-get .*install' "$work/log")" || fail "apt-get was not asked for wine32:i386"

# One reader cannot start: the set-up stops with exactly one line on stderr naming it, where it
# comes from and why; the readers after it are not started.
cases=(
  "msgconvert|install-deps: msgconvert (Debian package libemail-outlook-message-perl) cannot start: Can't locate Email/Address.pm in @INC (you may need to install the Email::Address module)|node"
  "msgdump.js|install-deps: @kenjiuno/msgreader (npm, tests/readers) cannot start: Error: Cannot find module '@kenjiuno/msgreader'|python3"
  "cfb_olefile.py|install-deps: olefile (Debian package python3-olefile) cannot start: ModuleNotFoundError: No module named 'olefile'|olecfinfo"
  "olecfinfo|install-deps: olecfinfo (Debian package libolecf-utils) cannot start: olecfinfo: unable to open file.|"
  "silent-olecfinfo|install-deps: olecfinfo (Debian package libolecf-utils) cannot start: no output|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r failing expected not_started <<<"$row"
  run "$failing"
  [ "$status" -eq 1 ] || fail "$failing: exit $status, want 1"
  [ "$err" = "$expected" ] || fail "$failing: stderr was
$err
want
$expected"
  if [ -n "$not_started" ] && grep -q "^$not_started " "$work/log"; then
    fail "$failing: $not_started was started after the failure"
  fi
done

[ "$failures" -eq 0 ] && echo "install-deps: all cases pass"
exit $((failures > 0))
