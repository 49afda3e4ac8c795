#!/bin/sh
# Loads an LV2 bundle in third-party hosts from Debian, the way a user would:
# lv2info must show its class, its parameters and its presets by name, and
# jalv must run it on a JACK server (the dummy back end, so no sound card),
# load every preset, and pass a parameter set on its command line on to the
# plug-in. Runs in a private HOME and JACK server; every wait is bounded.
#
# Usage: third-party-host.sh BUNDLE URI CLASS_LABEL PARAMETER...
set -u

bundle=$1
uri=$2
class=$3
shift 3

work=$(mktemp -d)
jackd_pid=""
cleanup() {
    if [ -n "$jackd_pid" ]; then
        kill "$jackd_pid" 2>/dev/null
        wait "$jackd_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# Only this bundle and the LV2 specifications, never the user's ~/.lv2.
mkdir -p "$work/home" "$work/lv2"
ln -s "$(cd "$bundle" && pwd)" "$work/lv2/$(basename "$bundle")"
export HOME="$work/home"
export LV2_PATH="$work/lv2:/usr/lib/lv2"

timeout 30 lv2info "$uri" >"$work/lv2info.txt" 2>&1 || fail "lv2info cannot read $uri: $(cat "$work/lv2info.txt")"
grep -q "Class: *$class\$" "$work/lv2info.txt" || fail "lv2info shows no class \"$class\": $(grep 'Class:' "$work/lv2info.txt")"
presets=$(sed -n '/^\tPresets:/,/^$/p' "$work/lv2info.txt" | sed '1d;/^$/d;s/^[[:space:]]*//')
[ -n "$presets" ] || fail "lv2info lists no presets"
if printf '%s\n' "$presets" | grep -q '^$'; then
    fail "a preset has no name"
fi

# A private JACK server: several test runs may share the machine.
export JACK_DEFAULT_SERVER="vantor-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.txt" 2>&1 &
jackd_pid=$!
timeout 20 jack_wait -w -s "$JACK_DEFAULT_SERVER" -t 15 >/dev/null 2>&1 || fail "no JACK server: $(cat "$work/jackd.txt")"

# jalv's console: list the controls, load each preset, list the controls again.
# Parameters are set on the command line (jalv's console finds only ports).
set_first="$1=20"
commands="$work/commands.txt"
printf 'controls\npresets\n' >"$commands"
(sleep 3; cat "$commands"; sleep 2) | timeout 30 jalv -d -c "$set_first" "$uri" >"$work/jalv.txt" 2>&1
result=$?
[ $result -eq 0 ] || fail "jalv exited with $result: $(cat "$work/jalv.txt")"
if grep -q '^error' "$work/jalv.txt"; then
    fail "jalv reported an error: $(grep '^error' "$work/jalv.txt")"
fi
for parameter in "$@"; do
    grep -q "^>* *$parameter = " "$work/jalv.txt" || fail "jalv shows no control \"$parameter\": $(cat "$work/jalv.txt")"
done
grep -q "patch:property <$uri:$1>" "$work/jalv.txt" || fail "jalv did not send \"$1\" to the plug-in"
grep -q 'patch:value "20.0"' "$work/jalv.txt" || fail "jalv did not send the value 20 for \"$1\""

# Each preset by URI, through the console.
sed -n 's/^[> ]*\(https*:[^ ]*\) (.*)$/\1/p' "$work/jalv.txt" >"$work/preset-uris.txt"
[ "$(wc -l <"$work/preset-uris.txt")" -eq "$(printf '%s\n' "$presets" | wc -l)" ] ||
    fail "jalv lists other presets than lv2info: $(cat "$work/preset-uris.txt")"
(sleep 3; sed 's/^/preset /' "$work/preset-uris.txt"; sleep 2) | timeout 30 jalv "$uri" >"$work/jalv-presets.txt" 2>&1
result=$?
[ $result -eq 0 ] || fail "jalv exited with $result while loading presets: $(cat "$work/jalv-presets.txt")"
if grep -qi 'error\|failed' "$work/jalv-presets.txt"; then
    fail "jalv could not load a preset: $(cat "$work/jalv-presets.txt")"
fi

echo "ok: $uri: class \"$class\", $(printf '%s\n' "$presets" | wc -l) presets, parameters $*"
