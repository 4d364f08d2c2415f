# Starts a private X server and a private PulseAudio daemon (a null sink "ci_sink" and a
# microphone "ci_mic" that hears it) for the tests; both are stopped when the calling shell exits.
start_test_session() {
  export DEBIAN_FRONTEND=noninteractive
  _SESSION_PIDS=()
  trap 'stop_test_session' EXIT
  # X: -displayfd picks a free display and reports it once ready
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo $!)
  local xpid dnum
  read -r xpid <&3; read -r dnum <&3; exec 3<&-
  _SESSION_PIDS+=("$xpid")
  export DISPLAY=":$dnum"
  export PULSE_RUNTIME_PATH; PULSE_RUNTIME_PATH=$(mktemp -d)
  export PULSE_STATE_PATH=$PULSE_RUNTIME_PATH/state
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit \
    --log-target=file:"$PULSE_RUNTIME_PATH/pa.log" \
    -L "module-native-protocol-unix auth-anonymous=1" -L "module-null-sink sink_name=ci_sink" \
    -L "module-remap-source master=ci_sink.monitor source_name=ci_mic" -L "module-always-sink" \
    2>/dev/null || echo "warning: pulseaudio did not start"
  local i
  for i in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink ci_sink 2>/dev/null || true
  pactl set-default-source ci_mic 2>/dev/null || true
  # keep the tests' own data out of the user's folders
  export XDG_DATA_HOME; XDG_DATA_HOME=$(mktemp -d)
}

stop_test_session() {
  [ -n "${PULSE_RUNTIME_PATH:-}" ] && pulseaudio --kill 2>/dev/null || true
  kill "${_SESSION_PIDS[@]}" 2>/dev/null || true
  [ -n "${PULSE_RUNTIME_PATH:-}" ] && rm -rf "$PULSE_RUNTIME_PATH"
  [ -n "${XDG_DATA_HOME:-}" ] && [[ $XDG_DATA_HOME == /tmp/* ]] && rm -rf "$XDG_DATA_HOME"
  return 0
}
