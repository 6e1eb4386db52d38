// The web page: loads the machine (poemshow.wasm) and the sound's
// conversion (audio.wasm), waits for a click or a key (browsers start sound
// only after one), then runs the show. The picture is drawn on a 4:3 canvas
// with sharp pixels, the sound plays through an audio worklet whose clock
// paces the machine, and the page's keys go to the machine's keyboard.
//
// Query parameters: rtc=YYYY-MM-DD HH:MM:SS, latency=MS, type-pace=MS,
// sb-port, gus-port, no-sb, no-gus (as poemshow takes them), latency-hint
// (the audio context's: playback, balanced or interactive), sound=off (the
// show in silence, paced by the wall clock); for tests,
// answers=TEXT (typed at the machine's pace instead of the page's keys),
// capture=N,N,... (frame numbers kept for reading) and keep-sound=1.
'use strict';

(() => {
  const query = new URLSearchParams(location.search);
  const statusLine = document.getElementById('status');
  const screen = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const context2d = screen.getContext('2d', {alpha: false});

  // What a test or a curious person can look at.
  const page = {
    state: 'loading',
    exitCode: null,
    message: '',
    firstPictureMs: null,
    framesShown: 0,
    longestSliceMs: null,
    lastFrame: 0,
    textMode: true,
    levelsSent: 0,
    stereoFramesSent: 0,
    captured: {},
    underruns: 0,
    underrunFrames: 0,
    heard: 0,
    errors: [],
  };
  window.poemPage = page;

  function setStatus(state, text) {
    page.state = state;
    page.message = text;
    statusLine.textContent = text;
  }

  // ---- keys: KeyboardEvent.code to set 1 scan codes (E0h before the
  // enhanced keyboard's keys) ----
  const scanCodes = {};
  const row = (codes, first) => codes.forEach((c, i) => { if (c) scanCodes[c] = [first + i]; });
  row(['Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9',
       'Digit0', 'Minus', 'Equal', 'Backspace', 'Tab', 'KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT',
       'KeyY', 'KeyU', 'KeyI', 'KeyO', 'KeyP', 'BracketLeft', 'BracketRight', 'Enter',
       'ControlLeft', 'KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG', 'KeyH', 'KeyJ', 'KeyK', 'KeyL',
       'Semicolon', 'Quote', 'Backquote', 'ShiftLeft', 'Backslash', 'KeyZ', 'KeyX', 'KeyC',
       'KeyV', 'KeyB', 'KeyN', 'KeyM', 'Comma', 'Period', 'Slash', 'ShiftRight',
       'NumpadMultiply', 'AltLeft', 'Space', 'CapsLock', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6',
       'F7', 'F8', 'F9', 'F10', 'NumLock', 'ScrollLock', 'Numpad7', 'Numpad8', 'Numpad9',
       'NumpadSubtract', 'Numpad4', 'Numpad5', 'Numpad6', 'NumpadAdd', 'Numpad1', 'Numpad2',
       'Numpad3', 'Numpad0', 'NumpadDecimal'], 0x02);
  scanCodes.IntlBackslash = [0x56];
  scanCodes.F11 = [0x57];
  scanCodes.F12 = [0x58];
  const enhanced = {NumpadEnter: 0x1c, ControlRight: 0x1d, NumpadDivide: 0x35, AltRight: 0x38,
                    Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, ArrowLeft: 0x4b, ArrowRight: 0x4d,
                    End: 0x4f, ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
                    MetaLeft: 0x5b, MetaRight: 0x5c, ContextMenu: 0x5d};
  for (const [code, scan] of Object.entries(enhanced)) scanCodes[code] = [0xe0, scan];

  function codesFor(code, released) {
    const codes = scanCodes[code];
    if (!codes) return null;
    return codes.map((c, i) => (released && i === codes.length - 1 ? c | 0x80 : c));
  }

  // ---- the picture ----
  let startClickMs = 0;
  const captures = new Set((query.get('capture') || '').split(',').filter(Boolean).map(Number));
  let image = null;
  let imageAt = 0;

  function fitCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const room = stage.getBoundingClientRect();
    const width = Math.floor(room.width * ratio);
    const height = Math.floor(room.height * ratio);
    let w;
    let h;
    if (document.fullscreenElement) {
      // Any size: the largest 4:3 picture.
      w = Math.min(width, Math.floor(height * 4 / 3));
      h = Math.floor(w * 3 / 4);
    } else {
      const scale = Math.max(1, Math.floor(Math.min(width / 320, height / 240)));
      w = 320 * scale;
      h = 240 * scale;
    }
    if (screen.width !== w || screen.height !== h) {
      screen.width = w;
      screen.height = h;
      screen.style.width = `${w / ratio}px`;
      screen.style.height = `${h / ratio}px`;
      askDraw();
    }
  }

  // Each picture is due when its sound is heard, as in the live window: the
  // machine scales the newest one due to the canvas with the live window's
  // scaler (sharp pixels at any size: crisp blocks with at most one blended
  // row or column at their edges), only when it changed. The browser's
  // frames are asked for while pictures wait.
  let drawAsked = false;
  function askDraw() {
    if (drawAsked) return;
    drawAsked = true;
    requestAnimationFrame(draw);
  }
  function draw() {
    drawAsked = false;
    if (!machine || page.state === 'loading') return;
    const w = screen.width;
    const h = screen.height;
    const ptr = machine._web_paint(w, h, dueSeconds());
    if (machine._web_pictures_waiting() > 0) askDraw();
    if (!ptr) return;
    if (!image || image.width !== w || image.height !== h ||
        image.data.buffer !== machine.HEAPU8.buffer || imageAt !== ptr) {
      image = new ImageData(new Uint8ClampedArray(machine.HEAPU8.buffer, ptr, w * h * 4), w, h);
      imageAt = ptr;
    }
    context2d.putImageData(image, 0, 0);
    page.framesShown++;
    if (page.firstPictureMs === null) page.firstPictureMs = performance.now() - startClickMs;
  }

  // ---- the machine's side ----
  // While the run sleeps, the page calls the machine's exports directly:
  // ccall would take over the promise of the sleeping web_run.
  let machine = null;
  let audioBytes = null;
  let moduleBytes = null;
  let audio = null;  // {context, node}
  let heard = {heard: 0, at: 0};
  let soundSentTo = 0;  // seconds of virtual time the worklet has
  // The machine's lead over the sound heard, at most (it rests to 40 ms below,
  // or two fifths of a shorter lead).
  const kDefaultLatencyMs = 100;
  let lead = kDefaultLatencyMs / 1000;
  const kMixMargin = 0.004;  // the conversion closes the stream this far behind
  const kTailMs = 5000;  // how long the sound plays on after the show's end

  function onFrame(ptr, width, height, number, timeS, textMode, changed) {
    const bytes = width * height * 3;
    page.lastFrame = number;
    page.textMode = !!textMode;
    if (changed) askDraw();
    if (captures.has(number)) {
      page.captured[number] = {width, height, timeS,
                               rgb: machine.HEAPU8.slice(ptr, ptr + bytes)};
    }
  }

  function onSound(times, levels, levelCount, runs, runCount, stereo, stereoFrames, sync) {
    const H = machine;
    const m = {
      kind: 'sound',
      times: H.HEAPF64.slice(times / 8, times / 8 + levelCount),
      levels: H.HEAPU8.slice(levels, levels + levelCount),
      runs: H.HEAPF64.slice(runs / 8, runs / 8 + 3 * runCount),
      stereo: H.HEAP16.slice(stereo / 2, stereo / 2 + 2 * stereoFrames),
      sync,
    };
    if (audio) {
      audio.node.port.postMessage(m, [m.times.buffer, m.levels.buffer, m.runs.buffer,
                                      m.stereo.buffer]);
    }
    soundSentTo = sync / 1193182 / 256;
    page.levelsSent += levelCount;
    page.stereoFramesSent += stereoFrames;
  }

  // Without sound the wall clock paces the machine, from its start.
  let silentStartMs = 0;
  let audioReleased = false;
  // Seconds of the machine's time the worklet has played by now.
  function heardSeconds() {
    if (!audio) return (performance.now() - silentStartMs) / 1000;
    const now = audio.context.currentTime;
    return Math.min(heard.heard + Math.max(0, now - heard.at), soundSentTo - kMixMargin);
  }
  function paceWaitMs(timeS) {
    return (timeS - heardSeconds() - lead) * 1000;
  }
  // The machine's time that comes out of the speakers now: what the worklet
  // played less what the audio device still holds. Everything once the
  // sound has been let go.
  function dueSeconds() {
    if (page.state === 'ready') return -1;
    if (audioReleased) return Infinity;
    if (!audio) return heardSeconds();
    return heardSeconds() - (audio.context.outputLatency || 0) - (audio.context.baseLatency || 0);
  }

  async function load() {
    window.addEventListener('error', (e) => page.errors.push(String(e.message)));
    try {
      const [factory, audioResponse, moduleResponse] = await Promise.all([
        Promise.resolve(window.createPoemShow),
        fetch('audio.wasm'),
        fetch('poemtune.mod'),
      ]);
      if (!audioResponse.ok || !moduleResponse.ok) throw new Error('a file of the page is missing');
      audioBytes = await audioResponse.arrayBuffer();
      moduleBytes = new Uint8Array(await moduleResponse.arrayBuffer());
      machine = await factory({
        onFrame, onSound, paceWaitMs,
        onWaitingForKey: (waiting) => audio && audio.node.port.postMessage({kind: 'waiting', waiting}),
        onFinished: (time) => audio && audio.node.port.postMessage({kind: 'finish', time}),
        print: () => {},
        printErr: (text) => console.warn(text),
      });
    } catch (error) {
      setStatus('failed', `The page could not load: ${error.message || error}`);
      return;
    }
    const args = ['--latency', query.get('latency') || String(kDefaultLatencyMs)];
    for (const name of ['rtc', 'type-pace', 'sb-port', 'gus-port']) {
      if (query.has(name)) args.push(`--${name}`, query.get(name));
    }
    for (const name of ['no-sb', 'no-gus']) if (query.has(name)) args.push(`--${name}`);
    const code = machine.ccall('web_configure', 'number', ['string'], [args.join('\n')]);
    if (code !== 0) {
      setStatus('failed', `Refused: ${machine.ccall('web_message', 'string', [], [])}`);
      return;
    }
    lead = Number(query.get('latency') || kDefaultLatencyMs) / 1000;
    useModule(moduleBytes, 'poemtune.mod');
    if (query.has('answers')) machine.ccall('web_answers', null, ['string'], [query.get('answers')]);
    setStatus('ready', 'Click or press a key to start (the show asks for a sound card: ' +
                       'type 2, Enter, 2, Enter for the Sound Blaster)');
  }

  // A module's bytes to the machine; false (and the reason shown) when refused.
  function useModule(bytes, name) {
    const at = machine._malloc(Math.max(1, bytes.length));
    if (!at) {
      setStatus('ready', `"${name}": no memory to read it in; the show plays its own module`);
      return false;
    }
    machine.HEAPU8.set(bytes, at);
    const code = machine.ccall('web_use_module', 'number', ['number', 'number'], [at, bytes.length]);
    machine._free(at);
    if (code !== 0) {
      setStatus('ready', `"${name}": ${machine.ccall('web_message', 'string', [], [])}; ` +
                         'the show plays its own module');
      return false;
    }
    return true;
  }

  async function start() {
    if (page.state !== 'ready') return;
    startClickMs = performance.now();
    setStatus('starting', 'Starting the sound…');
    try {
      if (query.get('sound') === 'off') throw new Error('sound=off');
      // The machine runs ahead of the sound by its lead whatever the device
      // holds, so the device may take big buffers, which cost less.
      const context = new AudioContext({latencyHint: query.get('latency-hint') || 'playback'});
      await context.audioWorklet.addModule('audio_worklet.js');
      const node = new AudioWorkletNode(context, 'poem-audio', {
        numberOfInputs: 0, outputChannelCount: [2],
        processorOptions: {wasm: audioBytes, latencySeconds: lead,
                           keepSound: query.get('keep-sound') === '1'},
      });
      node.port.onmessage = (e) => {
        const m = e.data;
        if (m.kind === 'heard') {
          heard = m;
          page.heard = m.heard;
          page.underruns = m.underruns;
          page.underrunFrames = m.underrunFrames;
        } else if (m.kind === 'kept') {
          page.kept = m;
        }
      };
      node.connect(context.destination);
      await context.resume();
      heard = {heard: 0, at: context.currentTime};
      audio = {context, node};
      setStatus('playing', 'Playing (Esc ends the show)');
    } catch (error) {
      // The show goes on in silence, at the wall clock's pace.
      audio = null;
      silentStartMs = performance.now();
      setStatus('playing', `Playing without sound (${error.message || error}; Esc ends the show)`);
    }
    const code = await machine.ccall('web_run', 'number', [], [], {async: true});
    page.exitCode = code;
    page.longestSliceMs = machine._web_longest_slice_ms();
    setStatus('ended', `Ended with code ${code}`);
    // The sound's tail plays out; then the audio device is let go.
    setTimeout(() => {
      audioReleased = true;
      if (audio) audio.context.suspend();
      askDraw();
    }, audio ? kTailMs : 0);
  }

  // Asks the worklet for what it kept (tests).
  page.requestKept = () => audio && audio.node.port.postMessage({kind: 'kept'});

  document.addEventListener('keydown', (e) => {
    if (page.state === 'ready') {
      e.preventDefault();
      start();
      return;
    }
    if (page.state !== 'playing') return;
    if (e.code === 'Escape') {
      e.preventDefault();
      machine._web_stop(80);
      return;
    }
    send(e, false);
  });
  document.addEventListener('keyup', (e) => {
    if (page.state === 'playing' && e.code !== 'Escape') send(e, true);
  });
  function send(e, released) {
    const codes = codesFor(e.code, released);
    if (!codes) return;
    e.preventDefault();
    const at = machine._malloc(codes.length);
    machine.HEAPU8.set(codes, at);
    machine._web_keys(at, codes.length);
    machine._free(at);
  }
  stage.addEventListener('click', () => start());

  // The person's own module: opened or dropped before the show starts.
  async function chosen(file) {
    if (!file) return;
    if (page.state !== 'ready') {
      setStatus(page.state, 'A module can be chosen before the show starts (reload the page)');
      return;
    }
    // No more of the file than any module can have, and one byte.
    const bytes = new Uint8Array(await file.slice(0, machine._web_module_bytes_read()).arrayBuffer());
    if (useModule(bytes, file.name)) {
      setStatus('ready', `${file.name} will play; click or press a key to start`);
    }
  }
  document.getElementById('module').addEventListener('change', (e) => chosen(e.target.files[0]));
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    chosen(e.dataTransfer.files[0]);
  });

  document.getElementById('fullscreen').addEventListener('click', (e) => {
    e.stopPropagation();
    if (document.fullscreenElement) document.exitFullscreen();
    else stage.requestFullscreen();
  });
  window.addEventListener('resize', fitCanvas);
  document.addEventListener('fullscreenchange', fitCanvas);

  fitCanvas();
  load();
})();
