#!/usr/bin/env bash
# The Windows tests' launcher with stand-ins for wine: only a start that failed having printed
# nothing is made again, once; whatever a test program printed, and its status, stand.
set -u
launcher=$(dirname "$0")/run_under_wine.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A stand-in wine: its Nth start does what the Nth word of $BEHAVIOUR says ("silent3": exit 3
# printing nothing; "out5": print its arguments on stdout and exit 5; "err1": a line on stderr
# and exit 1; "quiet0": exit 0 printing nothing).
cat >"$work/wine" <<'WINE'
#!/usr/bin/env bash
echo x >>"$STARTS"
read -ra plan <<<"$BEHAVIOUR"
step=${plan[$(($(wc -l <"$STARTS") - 1))]}
case $step in
  silent*) exit "${step#silent}" ;;
  out*) echo "ran $*"; exit "${step#out}" ;;
  err*) echo "wine: trouble" >&2; exit "${step#err}" ;;
  quiet*) exit "${step#quiet}" ;;
esac
WINE
chmod +x "$work/wine"

failures=0
# behaviour | status | starts | stdout | stderr (one line, or none)
while IFS='|' read -r behaviour status starts stdout stderr; do
  rm -f "$work/starts"
  got=$(STARTS="$work/starts" BEHAVIOUR="$behaviour" "$launcher" "$work/wine" prog.exe --a "b c" 2>"$work/stderr")
  got_status=$?
  got_starts=$(wc -l <"$work/starts")
  if [ "$got_status" != "$status" ] || [ "$got_starts" != "$starts" ] || [ "$got" != "$stdout" ] ||
     [ "$(cat "$work/stderr")" != "$stderr" ]; then
    echo "[$behaviour]: status $got_status (want $status), starts $got_starts (want $starts)," \
         "stdout '$got' (want '$stdout'), stderr '$(cat "$work/stderr")'"
    failures=$((failures + 1))
  fi
done <<'CASES'
silent3 out5|5|2|ran prog.exe --a b c|wine ended prog.exe with status 3 before it printed anything; starting it once more
silent4 silent4|4|2||wine ended prog.exe with status 4 before it printed anything; starting it once more
out1 out0|1|1|ran prog.exe --a b c|
err1 out0|1|1||wine: trouble
quiet0 out1|0|1||
out0|0|1|ran prog.exe --a b c|
CASES
exit $((failures > 0))
