// The web page in a real browser (headless Chromium over the DevTools
// protocol), against the native program:
//  - a whole show with the menu's answers typed at the machine's pace: no
//    console error, the frames at fixed virtual times equal the native
//    headless frames pixel for pixel, the sound bytes the worklet receives
//    equal the native --wav bytes, the worklet's output has no gap, and the
//    page reports the exit code;
//  - the canvas at a whole scale in the page and filling the screen in
//    fullscreen; the menu answered with the page's keys (2, Enter, 2,
//    Enter), the show on the Sound Blaster, Esc ending it with its code on
//    the page;
//  - a module that is not one the player plays, dropped on the page,
//    refused with modrender's reason.
// Usage: node page_test.mjs --source DIR --out DIR --poemshow EXE --modrender EXE
// Exit 77 (skipped) only when Chromium or, with no page built, emcc is missing.
import {execFileSync, spawnSync} from 'node:child_process';
import {existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {inflateSync} from 'node:zlib';

import {Browser, serve} from './cdp.mjs';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const chromium = args.chromium || '/usr/bin/chromium';
const kRtc = '2024-01-01 12:00:00';
// Menu (answers being typed), title, plasma, poem, second plasma, closing line.
const kFrames = [20, 140, 490, 1050, 1800, 2200];

// Bytes out of the page: base64 of a Uint8Array, a piece at a time.
const kBase64 = `((bytes) => { let s = ''; for (let i = 0; i < bytes.length; i += 8192)
  s += String.fromCharCode(...bytes.subarray(i, i + 8192)); return btoa(s); })`;

function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(77);
}

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}

// RGB rows of an 8-bit RGB PNG without interlace (what the recorder writes).
function decodePng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 2 || body[12] !== 0) throw new Error('not 8-bit RGB');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 3;
  const rgb = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= 3 ? rgb[y * stride + x - 3] : 0;
      const b = y > 0 ? rgb[(y - 1) * stride + x] : 0;
      const c = x >= 3 && y > 0 ? rgb[(y - 1) * stride + x - 3] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rgb[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  return {width, height, rgb};
}

// The data chunk of a WAV file.
function wavData(bytes) {
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

if (!existsSync(chromium)) skip(`no Chromium at ${chromium}`);
const hasEmcc = spawnSync('sh', ['-c', 'command -v emcc'], {stdio: 'ignore'}).status === 0;
if (!hasEmcc && !existsSync(join(args.out, 'poemshow.wasm'))) skip('no emcc to build the page');
if (hasEmcc) {
  execFileSync(join(args.source, 'scripts/build-web.sh'), [args.out], {stdio: 'inherit'});
}

const work = mkdtempSync(join(tmpdir(), 'poem-web-test-'));
const server = await serve(args.out);
const browser = new Browser(chromium);
try {
  // ---- the native reference ----
  const frames = join(work, 'frames');
  execFileSync(args.poemshow, ['--headless', '--fast', '--rtc', kRtc, '--wav', join(work, 'sb.wav'),
                               '--frames', frames], {input: '2\n2\n', stdio: ['pipe', 'ignore', 'inherit']});
  const nativeSound = wavData(readFileSync(join(work, 'sb.wav')));
  const frameCount = readdirSync(frames).length;

  // ---- a whole show, answered at the machine's pace ----
  {
    const page = await browser.open();
    const query = new URLSearchParams({rtc: kRtc, answers: '2\n2\n', 'keep-sound': '1',
                                       capture: kFrames.join(',')});
    await page.navigate(`${server.url}?${query}`);
    await page.waitFor("window.poemPage && poemPage.state === 'ready'", 20, 'the page to load');
    await page.click(400, 300);
    await page.waitFor("poemPage.state === 'ended'", 90, 'the show to end');
    await page.evaluate('poemPage.requestKept()');
    await page.waitFor('poemPage.kept !== undefined', 10, 'the worklet\'s bytes');
    const kept = Buffer.from(await page.evaluate(`${kBase64}(poemPage.kept.levels)`), 'base64');
    check(await page.evaluate('poemPage.exitCode') === 0, 'the show ends with code 0');
    check(await page.evaluate("document.getElementById('status').textContent") ===
          'Ended with code 0', 'the status line says so');
    const lastFrame = await page.evaluate('poemPage.lastFrame');
    check(lastFrame === frameCount, `as many frames as the native run (${lastFrame}, ${frameCount})`);
    for (const number of kFrames) {
      const got = await page.evaluate(`(() => { const f = poemPage.captured[${number}];
        return f && {width: f.width, height: f.height, rgb: ${kBase64}(f.rgb)}; })()`);
      const want = decodePng(readFileSync(join(frames, `frame_${String(number).padStart(6, '0')}.png`)));
      const rgb = got ? Buffer.from(got.rgb, 'base64') : Buffer.alloc(0);
      const same = got && got.width === want.width && got.height === want.height &&
                   firstDifference(rgb, want.rgb) < 0;
      check(same, `frame ${number} (${want.width} x ${want.height}) equals the native frame`);
    }
    const at = firstDifference(kept, nativeSound);
    check(at < 0, `the worklet received the native --wav bytes (${kept.length} of ${nativeSound.length}` +
                  `${at >= 0 ? `, first difference at byte ${at}` : ''})`);
    // The sound heard to the end, without a gap.
    await page.waitFor('poemPage.heard >= 37.2', 5, 'the sound to be heard to its end');
    const underruns = await page.evaluate('[poemPage.underruns, poemPage.underrunFrames]');
    check(underruns[0] === 0, `no gap in the worklet's output (underruns, frames: ${underruns})`);
    check(page.errors.length === 0, `no console error (${page.errors.join('; ')})`);
  }

  // ---- the menu answered with the page's keys; Esc ends the show ----
  {
    const page = await browser.open();
    await page.navigate(`${server.url}?${new URLSearchParams({rtc: kRtc})}`);
    await page.waitFor("window.poemPage && poemPage.state === 'ready'", 20, 'the page to load');
    await page.click(400, 300);
    await page.waitFor("poemPage.state === 'playing' && poemPage.lastFrame > 10", 10, 'the menu');
    // The canvas: the largest whole multiple of 320 x 240 in the page, any
    // 4:3 size in fullscreen (the headless screen is 800 x 600: 2.5 times).
    const sizes = `(() => {
      const c = document.getElementById('screen');
      const r = document.getElementById('stage').getBoundingClientRect();
      return {canvas: [c.width, c.height], stage: [r.width, r.height],
              screen: [screen.width, screen.height], full: !!document.fullscreenElement}; })()`;
    const windowed = await page.evaluate(sizes);
    const k = Math.floor(Math.min(windowed.stage[0] / 320, windowed.stage[1] / 240));
    check(k >= 1 && windowed.canvas[0] === 320 * k && windowed.canvas[1] === 240 * k,
          `in the page the canvas is ${k} times 320 x 240 (${JSON.stringify(windowed)})`);
    const [x, y] = await page.evaluate(`(() => {
      const b = document.getElementById('fullscreen').getBoundingClientRect();
      return [b.x + b.width / 2, b.y + b.height / 2]; })()`);
    await page.click(x, y);
    await page.waitFor('!!document.fullscreenElement && document.getElementById("screen").width !== ' +
                       `${windowed.canvas[0]}`, 5, 'fullscreen');
    const full = await page.evaluate(sizes);
    const [cw, ch] = full.canvas;
    const [sw, sh] = full.screen;
    check(cw * 3 === ch * 4 && cw <= sw && ch <= sh && (cw === sw || ch === sh),
          `fullscreen: the largest 4:3 canvas on the screen (${JSON.stringify(full)})`);
    await page.evaluate('document.exitFullscreen()');
    await page.waitFor('!document.fullscreenElement', 5, 'the page again');
    for (const [code, key, text] of [['Digit2', '2', '2'], ['Enter', 'Enter', '\r'],
                                     ['Digit2', '2', '2'], ['Enter', 'Enter', '\r']]) {
      await page.key(code, key, text);
    }
    await page.waitFor('!poemPage.textMode', 5, 'the title screen (mode 13h)');
    await page.waitFor('poemPage.levelsSent > 16000', 5, 'the Sound Blaster\'s bytes');
    check(true, 'typing 2, Enter, 2, Enter answers the menu: the show plays on the Sound Blaster');
    await page.key('Escape', 'Escape');
    await page.waitFor("poemPage.state === 'ended'", 5, 'Esc to end the show');
    check(await page.evaluate("document.getElementById('status').textContent") ===
          'Ended with code 80', 'Esc ends the show with code 80, on the status line');
    check(page.errors.length === 0, `no console error (${page.errors.join('; ')})`);
  }

  // ---- a dropped module that the player does not play ----
  {
    const bad = Buffer.alloc(1084, 0x20);
    bad.write('6CHN', 1080, 'latin1');
    writeFileSync(join(work, 'six.mod'), bad);
    const refusal = spawnSync(args.modrender, [join(work, 'six.mod'), '-o', join(work, 'six.wav')],
                              {encoding: 'utf8'});
    const reason = refusal.stderr.trim().replace(/^modrender: "[^"]*": /, '');
    const page = await browser.open();
    await page.navigate(server.url);
    await page.waitFor("window.poemPage && poemPage.state === 'ready'", 20, 'the page to load');
    await page.evaluate(`(() => {
      const bytes = Uint8Array.from(atob('${bad.toString('base64')}'), (c) => c.charCodeAt(0));
      const files = new DataTransfer();
      files.items.add(new File([bytes], 'six.mod'));
      document.dispatchEvent(new DragEvent('drop', {dataTransfer: files, bubbles: true}));
    })()`);
    await page.waitFor("document.getElementById('status').textContent.includes('six.mod')", 5,
                       'the refusal');
    const status = await page.evaluate("document.getElementById('status').textContent");
    check(refusal.status === 67 && status.includes(`"six.mod": ${reason}`),
          `the dropped module is refused with modrender's reason (${status})`);
    check(page.errors.length === 0, `no console error (${page.errors.join('; ')})`);
  }
} catch (error) {
  console.log(`FAIL ${error.stack || error}`);
  failures++;
} finally {
  await browser.close();
  await server.close();
  rmSync(work, {recursive: true, force: true});
}
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
