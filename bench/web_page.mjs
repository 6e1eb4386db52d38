// Measures the web page's budgets in headless Chromium:
//  - size: each file the page loads, raw and `gzip -9`, and their sum;
//  - first picture: milliseconds from the start click to the first frame
//    drawn, over several loads (min, median, max);
//  - CPU: the browser's processes' CPU time (user + system, every process
//    of the browser) over a whole show, as a share of one core;
//  - sound: underruns over a whole show, alone and with two busy loops
//    running beside the browser; the longest gap between the page's frames.
// Usage: node bench/web_page.mjs [PAGE_DIR] [--loads N] [--no-load-run] [--cores LIST]
//        [--screenshot FILE] [NAME=VALUE...]
// (NAME=VALUE: more of the page's query, for example latency=60)
// (PAGE_DIR: what scripts/build-web.sh built, default build-web).
import {execFileSync, spawn} from 'node:child_process';
import {readdirSync, readFileSync, statSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';

import {Browser, serve} from '../tests/web/cdp.mjs';

const argv = process.argv.slice(2);
const dir = argv.find((a, i) => !a.startsWith('--') && !/^[\d,-]+$/.test(a) && !a.includes('=') &&
                             !['--loads', '--cores', '--screenshot'].includes(argv[i - 1])) ||
            'build-web';
const loadsAt = argv.indexOf('--loads');
const loads = loadsAt >= 0 ? Number(argv[loadsAt + 1]) : 5;
const withLoadRun = !argv.includes('--no-load-run');
// --cores LIST: the browser and the busy loops on these cores only (taskset),
// so that the loops take turns with the browser.
const coresAt = argv.indexOf('--cores');
const cores = coresAt >= 0 ? argv[coresAt + 1] : null;
// --screenshot FILE: the page as PNG at 15 s of the first whole show.
const shotAt = argv.indexOf('--screenshot');
const shot = shotAt >= 0 ? argv[shotAt + 1] : null;
const kTicksPerSecond = 100;  // USER_HZ

// ---- sizes ----
const files = ['index.html', 'page.js', 'poemshow.js', 'poemshow.wasm', 'audio_worklet.js',
               'audio.wasm', 'poemtune.mod'];
let raw = 0;
let packed = 0;
console.log('file                  bytes   gzip -9');
for (const f of files) {
  const bytes = statSync(join(dir, f)).size;
  const gz = execFileSync('gzip', ['-9c', join(dir, f)], {maxBuffer: 1 << 26}).length;
  raw += bytes;
  packed += gz;
  console.log(`${f.padEnd(18)} ${String(bytes).padStart(8)} ${String(gz).padStart(9)}`);
}
console.log(`${'total'.padEnd(18)} ${String(raw).padStart(8)} ${String(packed).padStart(9)}` +
            ` (${(packed / 1024).toFixed(1)} KiB gzipped)`);

// CPU ticks (user + system) of `root` and every process below it, in all
// and by the kind of process (Chromium's --type, "browser" for the root).
function treeTicks(root) {
  const parents = new Map();
  const ticks = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), Number(fields[1]));
      ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
    } catch {
      // Gone meanwhile.
    }
  }
  const byKind = {all: 0};
  for (const [pid, t] of ticks) {
    for (let p = pid; p > 1; p = parents.get(p)) {
      if (p === root) {
        let kind = 'browser';
        try {
          const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
          kind = (/--type=([\w-]+)/.exec(command) || [0, pid === root ? 'browser' : 'other'])[1];
          const service = /--utility-sub-type=([\w.]+)/.exec(command);
          if (service) kind += ` ${service[1]}`;
        } catch {
          // Gone meanwhile.
        }
        byKind.all += t;
        byKind[kind] = (byKind[kind] || 0) + t;
        break;
      }
      if (!parents.has(p)) break;
    }
  }
  return byKind;
}

const server = await serve(join(process.cwd(), dir));
const browser = new Browser('/usr/bin/chromium', [], cores ? ['taskset', '-c', cores] : []);
const query = new URLSearchParams({rtc: '2024-01-01 12:00:00', answers: '2\n2\n'});
// More of the page's query (latency=MS, latency-hint=playback, ...).
for (const a of argv.filter((x) => x.includes('='))) query.set(...a.split('='));

async function loaded() {
  const page = await browser.open();
  await page.navigate(`${server.url}?${query}`);
  await page.waitFor("window.poemPage && poemPage.state === 'ready'", 20, 'the page to load');
  return page;
}

async function wholeShow(label, screenshot = null) {
  const page = await loaded();
  const ticks0 = treeTicks(browser.process.pid);
  const wall0 = Date.now();
  await page.click(400, 300);
  if (screenshot) {
    await page.waitFor('poemPage.heard >= 15', 30, 'the poem', 1000);
    const {data} = await page.send('Page.captureScreenshot', {format: 'png'});
    writeFileSync(screenshot, Buffer.from(data, 'base64'));
  }
  // Looked at seldom, so that the looking costs the browser next to nothing.
  await page.waitFor("poemPage.state === 'ended'", 120, 'the show to end', 1000);
  const wallS = (Date.now() - wall0) / 1000;
  const ticks1 = treeTicks(browser.process.pid);
  const cpuS = (ticks1.all - ticks0.all) / kTicksPerSecond;
  const kinds = Object.keys(ticks1).filter((k) => k !== 'all')
      .map((k) => `${k} ${(100 * (ticks1[k] - (ticks0[k] || 0)) / kTicksPerSecond / wallS).toFixed(1)} %`);
  await page.waitFor('poemPage.heard >= 37.2', 5, 'the sound\'s end');
  const r = await page.evaluate('[poemPage.underruns, poemPage.underrunFrames, ' +
                                'poemPage.longestSliceMs, poemPage.exitCode]');
  console.log(`${label}: ${wallS.toFixed(1)} s of show, browser CPU ${cpuS.toFixed(2)} s = ` +
              `${(100 * cpuS / wallS).toFixed(1)} % of one core; underruns ${r[0]} ` +
              `(${r[1]} frames); longest hold of the main thread ${r[2].toFixed(1)} ms; ` +
              `exit code ${r[3]}\n  by process: ${kinds.join(', ')}`);
  await page.send('Page.close');
}

try {
  const times = [];
  for (let i = 0; i < loads; ++i) {
    const page = await loaded();
    await page.click(400, 300);
    await page.waitFor('poemPage.firstPictureMs !== null', 5, 'the first picture');
    times.push(await page.evaluate('poemPage.firstPictureMs'));
    await page.send('Page.close');
  }
  times.sort((a, b) => a - b);
  console.log(`first picture after the click: min ${times[0].toFixed(0)} ms, median ` +
              `${times[times.length >> 1].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms ` +
              `(${loads} loads)`);

  await wholeShow('alone', shot);
  if (withLoadRun) {
    const loop = ['sh', '-c', 'while :; do :; done'];
    const busy = [0, 1].map(() => {
      const command = cores ? ['taskset', '-c', cores, ...loop] : loop;
      return spawn(command[0], command.slice(1), {stdio: 'ignore'});
    });
    try {
      await wholeShow('two busy loops beside');
    } finally {
      for (const b of busy) b.kill('SIGKILL');
    }
  }
} finally {
  await browser.close();
  await server.close();
}
