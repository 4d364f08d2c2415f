// The test session's null sink "ci_sink": what the program plays there, recorded with parec.
import { spawn } from 'node:child_process';
import { waitFor } from './harness.mjs';

// Records the test sink while `during` runs and `ms` milliseconds of audio after it started;
// gives the loudest 20 ms rms. The recorder's own start is awaited first (it can take a second).
export async function loudestOnSink(ms, during) {
  const rec = spawn('parec', ['-d', 'ci_sink.monitor', '--raw', '--format=s16le', '--rate=16000', '--channels=1', '--latency-msec=20']);
  const parts = [];
  let bytes = 0;
  rec.stdout.on('data', (d) => {
    parts.push(d);
    bytes += d.length;
  });
  try {
    await waitFor('the sink recorder', () => bytes > 0, { timeout: 10000, interval: 10 });
    const from = bytes;
    await during();
    await waitFor(`${ms} ms of the sink`, () => bytes - from >= ms * 32, { timeout: ms + 10000, interval: 20 });
  } finally {
    rec.kill();
  }
  const pcm = Buffer.concat(parts);
  let loudest = 0;
  for (let at = 0; at + 640 <= pcm.length; at += 640) {
    let sum = 0;
    for (let i = at; i < at + 640; i += 2) sum += (pcm.readInt16LE(i) / 32768) ** 2;
    loudest = Math.max(loudest, Math.sqrt(sum / 320));
  }
  return loudest;
}
