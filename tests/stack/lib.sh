# Shared by the real sound stack tests: a private PulseAudio daemon with a null sink, its
# recorder, and the skip status.  Sourced by bash scripts that have set `work` to their own
# temporary folder; every process started here is stopped by stack_cleanup.
skip=77
stack_pids=()

stack_cleanup() {
  local pid
  if [ -n "${tmux_socket:-}" ]; then tmux -S "$tmux_socket" kill-server 2>/dev/null || true; fi
  for pid in "${stack_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${stack_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# A private tmux server on a socket in $work (stopped by stack_cleanup), `t` its command;
# exits 77 when tmux is not installed.
stack_start_tmux() {
  if ! command -v tmux >/dev/null; then
    echo "skipped: tmux is not installed"
    exit $skip
  fi
  tmux_socket="$work/tmux.socket"
}
t() { tmux -S "$tmux_socket" "$@"; }

# Starts pulseaudio on a socket in $work, its runtime and state folders there too, with a
# null sink `sonovar_sink` at 44100 Hz s16le stereo that never rewinds what it has taken
# (a rewind would let the recording differ from what was written).  Exits 77 when no daemon
# can start here.
stack_start_pulse() {
  if ! command -v pulseaudio >/dev/null || ! command -v parec >/dev/null; then
    echo "skipped: pulseaudio and parec (pulseaudio-utils) are not installed"
    exit $skip
  fi
  mkdir -p "$work/home" "$work/runtime" "$work/state"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_STATE_PATH="$work/state"
  export PULSE_RUNTIME_PATH="$work/runtime/pulse" PULSE_SERVER="unix:$work/pulse.socket"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    -L "module-null-sink sink_name=sonovar_sink rate=44100 format=s16le channels=2 norewinds=1" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.socket" \
    >"$work/pulse.log" 2>&1 &
  stack_pids+=($!)
  local tries
  for tries in $(seq 100); do
    [ -S "$work/pulse.socket" ] && pactl info >/dev/null 2>&1 && return 0
    kill -0 "${stack_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "skipped: the PulseAudio daemon did not start; its log:"
  tail -n 5 "$work/pulse.log"
  exit $skip
}

# Adds a null sink named $1 at $2 Hz, like the first one.
stack_add_sink() {
  pactl load-module module-null-sink "sink_name=$1" "rate=$2" format=s16le channels=2 \
    norewinds=1 >/dev/null
}

# Records a null sink's monitor into $1 until stack_stop_recording: sonovar_sink at 44100 Hz,
# or the sink $2 at $3 Hz.
stack_start_recording() {
  parec -d "${2:-sonovar_sink}.monitor" --format=s16le --rate="${3:-44100}" --channels=2 \
    --latency-msec=20 >"$1" 2>"$work/parec.log" &
  recorder_pid=$!
  stack_pids+=($recorder_pid)
  # The recorder is connected once the server lists its stream.
  local tries
  for tries in $(seq 50); do
    pactl list short source-outputs 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  echo "the recorder did not connect: $(cat "$work/parec.log")"
  exit 1
}

# Lets the null sink pass what is still queued, then ends the recording.
stack_stop_recording() {
  sleep 0.5
  kill "$recorder_pid" 2>/dev/null || true
  wait "$recorder_pid" 2>/dev/null || true
  # Gone from the server's list too, so that the next recorder's start is seen for itself.
  local tries
  for tries in $(seq 50); do
    pactl list short source-outputs 2>/dev/null | grep -q . || return 0
    sleep 0.1
  done
}
