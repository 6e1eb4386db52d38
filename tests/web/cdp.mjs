// Drives a headless Chromium through the DevTools protocol on a pipe
// (--remote-debugging-pipe: commands on its fd 3, answers on its fd 4,
// each message JSON ended by a NUL byte), and serves a folder over HTTP
// on the loopback: what the web page's test and measurement need, with
// Node's own modules only.
import {spawn} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync, statSync} from 'node:fs';
import {createServer} from 'node:http';
import {tmpdir} from 'node:os';
import {extname, join, normalize} from 'node:path';

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
                '.mod': 'application/octet-stream', '.png': 'image/png'};

// A plain static file server, as any would serve the page (no special
// headers). Resolves to {url, close}.
export function serve(folder) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(folder, path.endsWith('/') ? `${path}index.html` : path);
    try {
      if (!file.startsWith(folder) || !statSync(file).isFile()) throw new Error('no file');
      response.writeHead(200, {'Content-Type': kTypes[extname(file)] || 'application/octet-stream'});
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({url: `http://127.0.0.1:${server.address().port}/`,
               close: () => new Promise((done) => server.close(done))});
    });
  });
}

export class Browser {
  // `prefix`: a command and its arguments that start Chromium (taskset ...).
  constructor(chromium = '/usr/bin/chromium', extraArgs = [], prefix = []) {
    this.profile = mkdtempSync(join(tmpdir(), 'poem-web-'));
    const command = [...prefix, chromium];
    this.process = spawn(command[0], [...command.slice(1),
      '--headless=new', '--remote-debugging-pipe', '--no-sandbox', '--no-first-run',
      '--no-default-browser-check', '--disable-extensions', '--mute-audio',
      `--user-data-dir=${this.profile}`, '--window-size=1280,1024', ...extraArgs, 'about:blank',
    ], {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
    this.process.stderr.on('data', () => {});
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = [];
    let buffered = Buffer.alloc(0);
    this.process.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      let end;
      while ((end = buffered.indexOf(0)) >= 0) {
        const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
        buffered = buffered.subarray(end + 1);
        if (message.id && this.waiting.has(message.id)) {
          const {resolve, reject} = this.waiting.get(message.id);
          this.waiting.delete(message.id);
          if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
          else resolve(message.result);
        } else if (message.method) {
          for (const listen of this.listeners) listen(message);
        }
      }
    });
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = {id, method, params};
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, {resolve, reject});
      this.process.stdio[3].write(`${JSON.stringify(message)}\0`);
    });
  }

  on(listen) { this.listeners.push(listen); }

  // A new tab: resolves to a Page.
  async open() {
    const {targetId} = await this.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await this.send('Target.attachToTarget', {targetId, flatten: true});
    const page = new Page(this, sessionId);
    await page.send('Runtime.enable');
    await page.send('Log.enable');
    await page.send('Page.enable');
    return page;
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'), new Promise((r) => setTimeout(r, 3000))]);
    } catch {
      // Already gone.
    }
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
    rmSync(this.profile, {recursive: true, force: true});
  }
}

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    // Console errors, uncaught exceptions and error log entries of the page.
    this.errors = [];
    browser.on((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error') {
        this.errors.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
      } else if (m.method === 'Runtime.exceptionThrown') {
        const d = m.params.exceptionDetails;
        this.errors.push(d.exception?.description || d.text);
      } else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') {
        this.errors.push(`${m.params.entry.text} ${m.params.entry.url || ''}`);
      }
    });
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate',
                              {expression, returnByValue: true, awaitPromise: true});
    if (r.exceptionDetails) {
      throw new Error(`${expression}: ${r.exceptionDetails.exception?.description}`);
    }
    return r.result.value;
  }

  // Polls `expression` every `every_ms` until it is true, at most
  // `timeout_s` seconds.
  async waitFor(expression, timeoutS, what = expression, everyMs = 50) {
    const end = Date.now() + timeoutS * 1000;
    for (;;) {
      if (await this.evaluate(expression)) return;
      if (Date.now() > end) {
        const state = await this.evaluate('JSON.stringify({s: poemPage.state, m: poemPage.message})');
        throw new Error(`timed out after ${timeoutS} s waiting for ${what} (page: ${state})`);
      }
      await new Promise((r) => setTimeout(r, everyMs));
    }
  }

  async navigate(url) {
    await this.send('Page.navigate', {url});
  }

  async click(x, y) {
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', {type, x, y, button: 'left', clickCount: 1});
    }
  }

  // A key pressed and released, as the keyboard sends it.
  async key(code, key, text = undefined) {
    const vk = {Enter: 13, Escape: 27}[key] ?? key.toUpperCase().charCodeAt(0);
    await this.send('Input.dispatchKeyEvent', {type: text ? 'keyDown' : 'rawKeyDown', code, key,
                                               text, windowsVirtualKeyCode: vk});
    await this.send('Input.dispatchKeyEvent', {type: 'keyUp', code, key,
                                               windowsVirtualKeyCode: vk});
  }
}
