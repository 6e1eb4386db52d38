// The page's sound: the simulated cards' raw output, as the machine sends
// it a frame at a time, turned into stereo at the audio context's rate by
// the live window's conversion (audio.wasm) and played from its ring. It
// tells the page how much of the machine's time has been heard, so that
// the machine runs at most its lead ahead of the sound.
'use strict';

class PoemAudio extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    const module = new WebAssembly.Module(o.wasm);
    const imports = {};
    for (const i of WebAssembly.Module.imports(module)) {
      imports[i.module] = imports[i.module] || {};
      imports[i.module][i.name] = () => 0;
    }
    this.wasm = new WebAssembly.Instance(module, imports).exports;
    if (this.wasm._initialize) this.wasm._initialize();
    this.wasm.audio_start(sampleRate, o.latencySeconds);
    // For tests: every byte and frame received, kept and handed over on asking.
    this.keep = !!o.keepSound;
    this.levels = [];
    this.stereo = [];
    this.runs = [];  // each kept run's frame count, rate and end time
    this.finished = false;
    this.quanta = 0;
    this.port.onmessage = (e) => this.receive(e.data);
  }

  copyIn(typed) {
    const bytes = new Uint8Array(typed.buffer, typed.byteOffset, typed.byteLength);
    const at = this.wasm.audio_input(bytes.length);
    new Uint8Array(this.wasm.memory.buffer, at, bytes.length).set(bytes);
    return at;
  }

  receive(m) {
    const w = this.wasm;
    if (m.kind === 'sound') {
      if (m.levels.length > 0) {
        // Times first (8-byte aligned), then the levels.
        const n = m.levels.length;
        const at = w.audio_input(n * 9);
        new Float64Array(w.memory.buffer, at, n).set(m.times);
        new Uint8Array(w.memory.buffer, at + n * 8, n).set(m.levels);
        w.audio_levels(at, at + n * 8, n);
        if (this.keep) this.levels.push(m.levels);
      }
      let first = 0;
      for (let r = 0; r < m.runs.length; r += 3) {
        const count = m.runs[r];
        const frames = m.stereo.subarray(2 * first, 2 * (first + count));
        w.audio_stereo(this.copyIn(frames), count, m.runs[r + 1], m.runs[r + 2]);
        if (this.keep) {
          this.stereo.push(frames.slice());
          this.runs.push(Float64Array.of(count, m.runs[r + 1], m.runs[r + 2]));
        }
        first += count;
      }
      w.audio_sync(m.sync);
    } else if (m.kind === 'waiting') {
      w.audio_waiting(m.waiting ? 1 : 0);
    } else if (m.kind === 'finish') {
      w.audio_finish(m.time);
      this.finished = true;
    } else if (m.kind === 'kept') {
      this.port.postMessage({kind: 'kept', levels: join(this.levels, Uint8Array),
                             stereo: join(this.stereo, Int16Array),
                             runs: join(this.runs, Float64Array)});
    }
  }

  process(inputs, outputs) {
    const w = this.wasm;
    const out = outputs[0];
    const mixed = new Float32Array(w.memory.buffer, w.audio_render(), 256);
    const left = out[0];
    const right = out[1] || out[0];
    for (let i = 0; i < 128; ++i) {
      left[i] = mixed[2 * i];
      right[i] = mixed[2 * i + 1];
    }
    // A report every few quanta (about 40 ms).
    if (++this.quanta % 16 === 0) {
      this.port.postMessage({kind: 'heard', heard: w.audio_heard_seconds(), at: currentTime,
                             underruns: w.audio_underruns(),
                             underrunFrames: w.audio_underrun_frames()});
    }
    return true;
  }
}

function join(parts, Type) {
  let n = 0;
  for (const p of parts) n += p.length;
  const all = new Type(n);
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}

registerProcessor('poem-audio', PoemAudio);
