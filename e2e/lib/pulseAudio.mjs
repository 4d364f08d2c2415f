// The test session's PulseAudio as the end-to-end runs see it: streams and their owners, the volume
// of a player, and speech made with espeak-ng.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';

export function pactl(...args) {
  return execFileSync('pactl', args, { encoding: 'utf8' });
}

// Streams from `pactl list sink-inputs|source-outputs`: [{index, binary, pid, volume}] (volume in %).
export function streams(kind) {
  return pactl('list', kind).split(/\n(?=\S)/).filter((b) => b.trim()).map((block) => ({
    index: Number((block.match(/#(\d+)/) || [])[1]),
    binary: (block.match(/application\.process\.binary = "([^"]*)"/) || [])[1],
    pid: Number((block.match(/application\.process\.id = "(\d+)"/) || [])[1]),
    volume: Number((block.match(/^\s*Volume:[^\n]*?(\d+)%/m) || [])[1]),
  }));
}

function parentOf(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
  } catch {
    return 0;
  }
}
export function isDescendant(pid, ancestor) {
  for (let p = pid, i = 0; p > 1 && i < 10; p = parentOf(p), i++) if (p === ancestor) return true;
  return false;
}
/** Streams of the program's own child processes (its web processes). */
export const streamsOf = (kind, appPid) => streams(kind).filter((x) => x.pid !== appPid && isDescendant(x.pid, appPid));

/**
 * Another program that plays for as long as the test runs: silence into the test sink, so that
 * it is there to be muted without being heard by the microphone.
 */
export function startOtherPlayer() {
  const zero = fs.openSync('/dev/zero', 'r');
  const child = spawn('pacat', ['--playback', '-d', 'ci_sink', '--format=s16le', '--rate=16000', '--channels=1', '--client-name=other-player'], {
    stdio: [zero, 'ignore', 'ignore'],
  });
  fs.closeSync(zero);
  return {
    pid: child.pid,
    /** Its stream's volume in %, or undefined before the stream exists. */
    volume: () => streams('sink-inputs').find((x) => x.pid === child.pid)?.volume,
    stop: () => child.kill(),
  };
}

/** Speech by espeak-ng as a WAV file. */
export function speak(dir, name, text) {
  const file = path.join(dir, `${name}.wav`);
  execFileSync('espeak-ng', ['-v', 'en', '-s', '150', '-w', file, text]);
  return file;
}

/** A WAV (or any file sox reads) as 16 kHz mono float samples. */
export function readSamples(file) {
  const raw = execFileSync('sox', [file, '-t', 'raw', '-r', '16000', '-e', 'signed', '-b', '16', '-c', '1', '-']);
  return pcmToSamples(raw);
}
export function pcmToSamples(buffer) {
  const out = new Float32Array(buffer.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = buffer.readInt16LE(i * 2) / 32768;
  return out;
}

/**
 * The loud stretches of 16 kHz audio in ms: 20 ms windows above `level` rms, with quiet gaps of
 * less than `joinMs` inside one stretch.
 */
export function loudSpans(samples, { level = 0.02, joinMs = 600 } = {}) {
  const spans = [];
  for (let at = 0; at + 320 <= samples.length; at += 320) {
    let sum = 0;
    for (let i = at; i < at + 320; i++) sum += samples[i] * samples[i];
    if (Math.sqrt(sum / 320) < level) continue;
    const start = at / 16;
    const end = start + 20;
    const last = spans[spans.length - 1];
    if (last && start - last.end < joinMs) last.end = end;
    else spans.push({ start, end });
  }
  return spans;
}
