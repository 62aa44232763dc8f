#!/bin/bash
# soundhub with ossout on an OSS implementation of its own: ALSA's, through
# aoss, with ALSA's file plug-in as the device ("dsp0", writing the stream to
# a file). A sine made by sox, as wave data in several regions of guest
# memory, must be captured byte for byte, and sox must read the capture, in
# the format soundhub set on the device, as long and as loud as the input.
# (Each open of the device starts the file anew: the capture holds the
# stream of the last one, the stream soundhub opened for the format.)
#   aoss_capture_test.sh SOUNDHUB_PLAY OSSOUT
set -u
play=$1 ossout=$2
t=$(mktemp -d /tmp/soundhub-aoss.XXXXXX)
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*"; tail -20 "$t/aoss.log" 2>/dev/null; exit 1; }

export HOME=$t
cat > "$t/.asoundrc" <<END
pcm.dsp0 { type file slave.pcm "null" file "$t/capture.raw" format "raw" }
END
# aoss preloads its library only where /proc/asound shows sound hardware;
# without any, the same library of the package is preloaded as aoss would.
libaoss=$(dpkg -L alsa-oss:i386 2>/dev/null | grep '/libaoss\.so$' | head -1)
[ -n "$libaoss" ] || fail "alsa-oss:i386 is not installed"
under_aoss() {
  if [ -d /proc/asound ]; then aoss "$@"
  else LD_PRELOAD=$libaoss "$@"; fi
}

# The last answer the device gave to an OSS request, from aoss's trace.
answered() { grep -a "$1" "$t/aoss.log" | tail -1 | sed 's/.*-> \[\([0-9]*\)\].*/\1/'; }
stat_of() { sox "$@" -n stat 2>&1 | grep -E '^(Length \(seconds\)|RMS +amplitude)'; }

# rate bits channels sox-encoding regions
for c in "11025 8 1 unsigned-integer 3" "44100 16 2 signed-integer 5"; do
  read -r rate bits channels encoding regions <<< "$c"
  sox -D -n -r "$rate" -b "$bits" -e "$encoding" -c "$channels" -t raw "$t/in.raw" synth 0.25 sine 440 vol 0.5 ||
    fail "sox made no sine"
  rm -f "$t/capture.raw"
  ALSA_OSS_DEBUG=1 under_aoss "$play" "$ossout" "$rate" "$bits" "$channels" "$t/in.raw" "$regions" \
    > "$t/play.out" 2> "$t/aoss.log" || fail "$c: $(cat "$t/play.out")"
  grep -q "Opened PCM dsp0" "$t/aoss.log" || fail "$c: ossout did not reach ALSA's device"
  cmp "$t/in.raw" "$t/capture.raw" || fail "$c: the capture differs from the input"

  fmt=$(answered SNDCTL_DSP_SETFMT) speed=$(answered SNDCTL_DSP_SPEED) stereo=$(answered SNDCTL_DSP_STEREO)
  case $fmt in
    8) set_bits=8 set_encoding=unsigned-integer ;;
    16) set_bits=16 set_encoding=signed-integer ;;
    *) fail "$c: the device was set to format $fmt" ;;
  esac
  [ "$speed" = "$rate" ] || fail "$c: the device was set to $speed Hz"
  want=$(stat_of -t raw -r "$rate" -b "$bits" -e "$encoding" -c "$channels" "$t/in.raw")
  got=$(stat_of -t raw -r "$speed" -b "$set_bits" -e "$set_encoding" -c $((stereo + 1)) "$t/capture.raw")
  [ -n "$want" ] && [ "$got" = "$want" ] || fail "$c: the capture reads as '$got', the input as '$want'"
  echo "$c: $(cat "$t/play.out"); $(echo "$got" | tr -s ' \n' ' ')"
done
echo PASS
