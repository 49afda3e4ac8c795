#!/usr/bin/env bash
# Whole-process cost of rendering a long sung file through Tunalo with
# vantor-render: start-up, bundle load, FFT planning, file reading and writing
# and the audio itself, as a user running the renderer pays it.
#
#   benchmarks/render/render_cpu.sh [options] BUILD_DIR [BUILD_DIR...]
#
# It writes a 48 kHz sung-like test file (render-bench-voice: notes a little
# out of tune, glides, vibrato, formants, pauses between phrases) once clean
# and once with a noise floor 30 dB below the voice, then renders each through
# every given build's Tunalo VST3 and LV2 bundles, and through the library's
# chain with the "All-rounder" description (--effect) where that build's
# renderer has it. All use the "All-rounder" preset at "Amount" 67 (the
# plug-ins' defaults), 512-sample blocks and compensated latency. Runs are
# interleaved (round after round over every build and bundle), so that a
# noisy, shared machine hurts all of them alike; the summary gives medians.
#
# For each run: user+sys CPU seconds of the whole renderer process (GNU time),
# wall seconds, and the real-time factor = audio seconds / CPU seconds.
#
# Options:
#   --runs N          rounds (default 3)
#   --seconds S       length of the test file (default 600)
#   --channels 1|2    mono (default) or stereo test file; JUCE's LV2 builds
#                     are stereo only, so the renderer runs a mono file through
#                     them on two channels
#   --block N         block size (default 512)
#   --voice-tool P    the test file generator (default: the first BUILD_DIR's
#                     benchmarks/render/render-bench-voice that exists), so that
#                     builds older than the generator can be measured
#
# Each BUILD_DIR is a configured and built tree (`cmake --build BUILD_DIR
# --target vantor-render render-bench-voice`). Everything is written into one
# temporary folder (under $TMPDIR or /tmp, about 350 MB for a mono 10-minute
# file), with HOME pointing into it so that no installed bundle shadows the
# one under test; the folder is removed at the end. Exit status is non-zero if
# any render failed.

set -euo pipefail

runs=3
seconds=600
channels=1
block=512
voiceTool=""
builds=()

usage()
{
    sed -n '2,/^$/p' "$0" | sed 's/^# \{0,1\}//'
    exit "${1:-0}"
}

die()
{
    echo "render_cpu.sh: $*" >&2
    exit 1
}

while [[ $# -gt 0 ]]; do
    case "$1" in
    --runs) runs="${2:?--runs needs a number}"; shift 2 ;;
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --channels) channels="${2:?--channels needs 1 or 2}"; shift 2 ;;
    --block) block="${2:?--block needs a number}"; shift 2 ;;
    --voice-tool) voiceTool="${2:?--voice-tool needs a path}"; shift 2 ;;
    -h | --help) usage 0 ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) builds+=("$1"); shift ;;
    esac
done
[[ ${#builds[@]} -gt 0 ]] || usage 1
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs takes a positive whole number"
[[ "$block" =~ ^[1-9][0-9]*$ ]] || die "--block takes a positive whole number"
[[ "$channels" == 1 || "$channels" == 2 ]] || die "--channels takes 1 or 2"
[[ "$seconds" =~ ^[0-9]+([.][0-9]+)?$ ]] || die "--seconds takes a positive number"
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed: apt-get install time"

# What each build offers: label, renderer, bundles, effect description.
labels=() renderers=() vst3s=() lv2s=() effects=()
for given in "${builds[@]}"; do
    build="$(cd "$given" 2>/dev/null && pwd)" || die "no such build folder: $given"
    renderer="$build/tools/host/vantor-render"
    [[ -x "$renderer" ]] || die "$renderer is missing (cmake --build $build --target vantor-render)"
    artefacts="$build/plugin-artefacts.txt"
    [[ -f "$artefacts" ]] || die "$artefacts is missing: is $build a configured build folder?"
    vst3="$(awk '$1 == "Tunalo" && $2 == "VST3" { print $3 }' "$artefacts")"
    lv2="$(awk '$1 == "Tunalo" && $2 == "LV2" { print $3 }' "$artefacts")"
    [[ -d "$vst3" && -d "$lv2" ]] || die "the Tunalo bundles of $build are not built"
    source="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
    effect=""
    help="$("$renderer" --help 2>&1 || true)"
    if [[ "$help" == *--effect* ]]; then
        effect="$source/plugins/tunalo/Presets/All_Rounder.xml"
        [[ -f "$effect" ]] || die "$effect is missing"
    fi
    commit="$(git -C "$source" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    labels+=("$(basename "$source")@$commit")
    renderers+=("$renderer") vst3s+=("$vst3") lv2s+=("$lv2") effects+=("$effect")
    if [[ -z "$voiceTool" && -x "$build/benchmarks/render/render-bench-voice" ]]; then
        voiceTool="$build/benchmarks/render/render-bench-voice"
    fi
done
[[ -n "$voiceTool" && -x "$voiceTool" ]] ||
    die "no render-bench-voice found: build it (--target render-bench-voice) or give --voice-tool"

work="$(mktemp -d "${TMPDIR:-/tmp}/render-cpu.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir "$work/home"
results="$work/results"
: >"$results"

echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Writing the ${seconds} s test files ($channels channel(s)) with $voiceTool"
"$voiceTool" --seconds "$seconds" --channels "$channels" "$work/clean.wav" >/dev/null
"$voiceTool" --seconds "$seconds" --channels "$channels" --noise-db -30 "$work/noisy.wav" >/dev/null
inputBytes="$(stat -c %s "$work/clean.wav")"

# One render; appends "variant build way cpu wall rtf" to the results, or
# "... FAILED" if the renderer failed or wrote a file of the wrong size.
renderOnce()
{
    local variant="$1" index="$2" way="$3"
    local renderer="${renderers[$index]}" label="${labels[$index]}"
    local target=()
    case "$way" in
    VST3) target=(--plugin "${vst3s[$index]}" --preset All-rounder --set Amount=67) ;;
    LV2) target=(--plugin "${lv2s[$index]}" --preset All-rounder --set Amount=67) ;;
    effect) target=(--effect "${effects[$index]}" --amount 67) ;;
    esac
    rm -f "$work/out.wav"
    local status=0
    (cd "$work" && HOME="$work/home" LV2_PATH="" /usr/bin/time -f "%U %S %e" -o "$work/time" \
        "$renderer" "${target[@]}" --block "$block" --quiet "$work/$variant.wav" "$work/out.wav" \
        >"$work/log" 2>&1) || status=$?
    local outputBytes=0
    [[ -f "$work/out.wav" ]] && outputBytes="$(stat -c %s "$work/out.wav")"
    if [[ $status -ne 0 || "$outputBytes" != "$inputBytes" ]]; then
        echo "  $variant  $label  $way  FAILED (exit $status, output $outputBytes bytes):" >&2
        sed 's/^/    /' "$work/log" >&2
        echo "$variant $label $way FAILED" >>"$results"
        return
    fi
    # The last line: a renderer killed by a signal makes GNU time write a note first.
    read -r user system wall < <(tail -n 1 "$work/time")
    awk -v v="$variant" -v l="$label" -v w="$way" -v u="$user" -v s="$system" -v e="$wall" -v a="$seconds" \
        'BEGIN { c = u + s; printf "%s %s %s %.2f %.2f %.1f\n", v, l, w, c, e, a / c }' | tee -a "$results" |
        awk '{ printf "  %-6s %-24s %-7s cpu %7.2f s  wall %7.2f s  %7.1fx real time\n", $1, $2, $3, $4, $5, $6 }'
}

echo "Rendering: $runs round(s), block $block"
for ((round = 1; round <= runs; ++round)); do
    echo "Round $round"
    for variant in clean noisy; do
        for index in "${!labels[@]}"; do
            ways=(VST3 LV2)
            [[ -n "${effects[$index]}" ]] && ways+=(effect)
            for way in "${ways[@]}"; do
                renderOnce "$variant" "$index" "$way"
            done
        done
    done
done
rm -f "$work/out.wav"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Medians over $runs run(s), ${seconds} s of 48 kHz audio, $channels channel(s) in the file:"
printf '  %-6s %-24s %-7s %10s %10s %12s\n' signal build through "cpu s" "wall s" "real time"
awk '
    function median(list,   n, a, i, j, t) {
        n = split(list, a, " ")
        for (i = 2; i <= n; ++i)
            for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    {
        key = $1 " " $2 " " $3
        if (!(key in seen)) { seen[key] = 1; order[++count] = key }
        if ($4 == "FAILED") { failed[key]++; next }
        cpu[key] = cpu[key] " " $4; wall[key] = wall[key] " " $5; rtf[key] = rtf[key] " " $6
    }
    END {
        for (k = 1; k <= count; ++k) {
            key = order[k]; split(key, f, " ")
            if (cpu[key] == "") { printf "  %-6s %-24s %-7s %10s\n", f[1], f[2], f[3], "FAILED"; continue }
            printf "  %-6s %-24s %-7s %10.2f %10.2f %11.1fx", f[1], f[2], f[3], median(cpu[key]), median(wall[key]), median(rtf[key])
            if (failed[key]) printf "  (%d failed)", failed[key]
            printf "\n"
        }
    }' "$results"

! grep -q FAILED "$results"
