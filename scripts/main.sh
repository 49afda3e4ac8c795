#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-ins and tools,
# installs them for the current user and renders a demonstration into out/.
# Never reads standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="${VANTOR_BUILD_DIR:-build}"
out="$root/out"

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release </dev/null
cmake --build "$build" --parallel "$(nproc)" --target \
  Tunalo_VST3 Tunalo_LV2 Tunalo_Standalone Sibilo_VST3 Sibilo_LV2 Sibilo_Standalone \
  vantor-render vantor-demo </dev/null

# Install where Linux hosts look: VST3 in ~/.vst3, LV2 in ~/.lv2, the
# standalone apps and the renderer in ~/.local/bin.
bin="$HOME/.local/bin"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$bin"
while read -r plugin format path; do
  case "$format" in
    VST3) dest="$HOME/.vst3/$(basename "$path")" ;;
    LV2) dest="$HOME/.lv2/$(basename "$path")" ;;
    Standalone) dest="$bin/$plugin" ;;
    *) continue ;;
  esac
  rm -rf "$dest"
  cp -R "$path" "$dest"
  echo "Installed $plugin $format: $dest"
done <"$build/plugin-artefacts.txt"
cp "$build/tools/host/vantor-render" "$bin/vantor-render"
echo "Installed vantor-render: $bin/vantor-render"

# The demonstration, rendered through the installed bundles.
render="$bin/vantor-render"
demo="$build/tools/host/vantor-demo"
mkdir -p "$out"

echo
echo "Rendering the demonstration into $out"
"$demo" voice "$out/voice-original.wav"
"$render" --plugin "$HOME/.vst3/Tunalo.vst3" --preset "All-rounder" --set Scale=D --set Quality=Min \
  --overwrite --quiet "$out/voice-original.wav" "$out/voice-tunalo-all-rounder-d-minor.wav" </dev/null
"$render" --plugin "$HOME/.vst3/Tunalo.vst3" --preset "Pitch-Hop" --set Scale=D --set Quality=Min \
  --overwrite --quiet "$out/voice-original.wav" "$out/voice-tunalo-pitch-hop-d-minor.wav" </dev/null
"$render" --plugin "$HOME/.lv2/Tunalo.lv2" --preset "Female Voice" --set Amount=100 \
  --overwrite --quiet "$out/voice-original.wav" "$out/voice-tunalo-female-voice-chromatic.wav" </dev/null

# A real voice with plenty of "s": espeak-ng, resampled to 44.1 kHz.
espeak-ng -v en-us -s 140 -w "$out/speech-espeak.wav" \
  "She sells sea shells by the sea shore. Sixty six sisters sip sweet fizzy sodas, sometimes softly." </dev/null
sox "$out/speech-espeak.wav" -r 44100 "$out/speech-original.wav"
rm -f "$out/speech-espeak.wav"
"$render" --plugin "$HOME/.vst3/Sibilo.vst3" --preset "Sibilance" --set Amount=100 \
  --overwrite --quiet "$out/speech-original.wav" "$out/speech-sibilo-sibilance.wav" </dev/null
"$render" --plugin "$HOME/.lv2/Sibilo.lv2" --preset "Female Voice" \
  --overwrite --quiet "$out/speech-original.wav" "$out/speech-sibilo-female-voice.wav" </dev/null

echo
"$demo" summary \
  --voice "$out/voice-original.wav" "$out"/voice-tunalo-*.wav \
  --speech "$out/speech-original.wav" "$out"/speech-sibilo-*.wav
echo
echo "Listen to the files in $out; load the plug-ins in any VST3 or LV2 host."
