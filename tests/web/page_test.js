#!/usr/bin/env node
// The page in a real browser: Debian's Chromium, headless, driven through the
// DevTools protocol. The page opens from file:// with no error in its
// console; its canvas shows what `ufoni` shows for the same image and the
// same buttons, pixel for pixel; an image dropped on it runs, a truncated one
// is refused with the command's line while the game goes on. Prints the
// page's engine speed and saves a screenshot of the page.
//
// page_test.js --page build/web/index.html --ufoni build/host/app/ufoni
//              --firmware build/arm/ufoni.elf --images build/host/tests/arm/images --out DIR
//              [--chromium EXE] [--speed-runs N]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { pathToFileURL } = require('url');

const kWidth = 128, kHeight = 64;

function options() {
  const args = process.argv.slice(2);
  const o = {};
  for (let i = 0; i < args.length; i += 2) {
    if (!args[i].startsWith('--') || i + 1 >= args.length) usage(`bad argument ${args[i]}`);
    o[args[i].slice(2)] = args[i + 1];
  }
  for (const k of ['page', 'ufoni', 'firmware', 'images', 'out']) {
    if (!o[k]) usage(`--${k} is required`);
    o[k] = path.resolve(o[k]);  // the command runs in other folders too
  }
  o.tick = path.join(o.images || '', 'tick.elf');
  o.fault = path.join(o.images || '', 'unmapped.elf');
  for (const k of ['page', 'ufoni', 'firmware', 'tick', 'fault']) {
    if (!fs.existsSync(o[k])) usage(`no ${k} at ${o[k]}${k === 'page' ? ' (run make web)' : ''}`);
  }
  o.chromium = o.chromium || process.env.CHROMIUM || '/usr/bin/chromium';
  return o;
}

function usage(why) {
  process.stderr.write(`page_test.js: ${why}\n` +
    'usage: page_test.js --page HTML --ufoni CMD --firmware ELF --images DIR --out DIR [--chromium EXE] [--speed-runs N]\n');
  process.exit(2);
}

// --- pictures ---------------------------------------------------------------------

// A PBM (plain or raw) as 8192 bytes, 1 = lit.
function readPbm(file) {
  const b = fs.readFileSync(file);
  let at = 0;
  const token = () => {
    for (;;) {
      while (at < b.length && /\s/.test(String.fromCharCode(b[at]))) ++at;
      if (b[at] !== 0x23) break;  // a comment
      while (at < b.length && b[at] !== 0x0A) ++at;
    }
    const start = at;
    while (at < b.length && !/\s/.test(String.fromCharCode(b[at]))) ++at;
    return b.toString('ascii', start, at);
  };
  const magic = token(), w = Number(token()), h = Number(token());
  if (w !== kWidth || h !== kHeight) throw new Error(`${file}: ${w} x ${h}, not ${kWidth} x ${kHeight}`);
  const out = new Uint8Array(w * h);
  if (magic === 'P4') {
    ++at;  // the one white-space byte before the raster
    const rowBytes = Math.ceil(w / 8);
    for (let y = 0; y < h; ++y) {
      for (let x = 0; x < w; ++x) out[y * w + x] = (b[at + y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
  } else if (magic === 'P1') {
    for (let i = 0; i < w * h; ++i) out[i] = Number(token());
  } else {
    throw new Error(`${file}: not a PBM file`);
  }
  return out;
}

function writePbm(file, pixels) {
  const rows = [];
  for (let y = 0; y < kHeight; ++y) rows.push(Array.from(pixels.slice(y * kWidth, (y + 1) * kWidth)).join(' '));
  fs.writeFileSync(file, `P1\n${kWidth} ${kHeight}\n${rows.join('\n')}\n`);
}

function differences(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) ++n;
  return n;
}

function lit(pixels, x0, y0, x1, y1) {
  let n = 0;
  for (let y = y0; y < y1; ++y) for (let x = x0; x < x1; ++x) n += pixels[y * kWidth + x];
  return n;
}

// The tank sits on the bottom page (rows 56-63) of the play field left of
// the side panel: its leftmost lit column there.
function tankColumn(pixels) {
  for (let x = 0; x < 92; ++x) if (lit(pixels, x, 56, x + 1, 64)) return x;
  return -1;
}

// The file offset halfway through the largest PT_LOAD segment of an ELF32 file.
function middleOfCode(elf) {
  const phoff = elf.readUInt32LE(28), phnum = elf.readUInt16LE(44);
  let best = null;
  for (let i = 0; i < phnum; ++i) {
    const at = phoff + 32 * i;
    const type = elf.readUInt32LE(at), offset = elf.readUInt32LE(at + 4), size = elf.readUInt32LE(at + 16);
    if (type === 1 && (!best || size > best.size)) best = { offset, size };
  }
  if (!best || best.size < 2) throw new Error('the game image has no loadable segment');
  return best.offset + (best.size >> 1);
}

// --- the browser ------------------------------------------------------------------

// The LCD as the canvas shows it: the colour at the middle of each pixel's
// dot, dark = lit.
async function canvasPixels(page) {
  return Uint8Array.from(await page.evaluate(() => new Promise((resolve) => {
    // Two animation frames: the last frame posted is drawn.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      // Read through a copy made for reading, so that the page's own
      // canvas stays as the page made it (and the console stays quiet).
      const c = document.getElementById('lcd');
      const copy = document.createElement('canvas');
      copy.width = c.width;
      copy.height = c.height;
      const g = copy.getContext('2d', { willReadFrequently: true });
      g.drawImage(c, 0, 0);
      const { cell, gap, border } = window.ufoniPage.geometry;
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const out = [];
      const middle = Math.floor((cell - gap) / 2);
      for (let y = 0; y < 64; ++y) {
        for (let x = 0; x < 128; ++x) {
          const i = ((border + y * cell + middle) * c.width + border + x * cell + middle) * 4;
          out.push(d[i] + d[i + 1] + d[i + 2] < 3 * 0x60 ? 1 : 0);
        }
      }
      resolve(out);
    }));
  })));
}

async function runTo(page, frame) {
  return page.evaluate((f) => window.ufoniPage.runTo(f), frame);
}


async function waitFor(page, predicateSource, timeoutMs = 30000) {
  return page.evaluate((src, ms) => {
    const predicate = new Function('s', `return (${src});`);
    return Promise.race([
      window.ufoniPage.when(predicate),
      new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out waiting for ${src}`)), ms)),
    ]);
  }, predicateSource, timeoutMs);
}

// --- the checks -------------------------------------------------------------------

let passed = 0, failed = 0;
async function check(name, body) {
  try {
    await body();
    ++passed;
    console.log(`ok - ${name}`);
  } catch (e) {
    ++failed;
    console.log(`not ok - ${name}\n  ${String(e && e.stack || e).split('\n').join('\n  ')}`);
  }
}
function assert(condition, message) { if (!condition) throw new Error(message); }

function ufoni(o, args, cwd) {
  return spawnSync(o.ufoni, args, { cwd, encoding: 'utf8' });
}

// The engine's speed on the whole no-input game, flat out: a figure, not a
// check. With --speed-runs N, the best of N page loads.
async function printSpeed(browser, page, url, o) {
  const runs = Math.max(1, Number(o['speed-runs'] || 1));
  let best = null;
  for (let run = 0; run < runs; ++run) {
    await page.goto('about:blank');
    await page.goto(`${url}#speed=max&pause-at=784`, { waitUntil: 'load' });
    const first = await waitFor(page, 's.frame >= 1');
    const start = Date.now();
    const last = await waitFor(page, 's.paused && s.frame === 784', 300000);
    const wall = (Date.now() - start) / 1000;
    const virtual = (last.timeNs - first.timeNs) / 1e9;
    if (!best || virtual / wall > best.speed) best = { speed: virtual / wall, virtual, wall };
  }
  console.log(`page engine speed: ${best.speed.toFixed(1)} x real time ` +
              `(no-input game to frame 784, ${best.virtual.toFixed(1)} s virtual in ${best.wall.toFixed(2)} s, ` +
              `${runs > 1 ? `best of ${runs}, ` : ''}fast-forward on, headless Chromium ${(await browser.version()).replace(/^\D+/, '')})`);
  console.log(`page size: ${fs.statSync(o.page).size} bytes (${o.page})`);
}

async function main() {
  const o = options();
  fs.mkdirSync(o.out, { recursive: true });
  const puppeteer = require('puppeteer-core');

  // What the command shows for the same image and buttons.
  const scenario = path.join(o.out, 'buttons.scn');
  fs.writeFileSync(scenario, [
    'wait 60 frames', 'screenshot frame60.pbm',
    'press SW2', 'wait 8 frames', 'screenshot sw2.pbm',
    'release SW2', 'press SW3', 'wait 3 frames', 'screenshot sw3.pbm', ''].join('\n'));
  const run = ufoni(o, ['run', '--firmware', path.resolve(o.firmware), '--out', o.out, scenario]);
  if (run.status !== 0) throw new Error(`ufoni run failed: ${run.stderr}`);
  const shot = ufoni(o, ['shot', '--frame', '60', '--firmware', path.resolve(o.firmware), path.join(o.out, 'shot60.pbm')]);
  if (shot.status !== 0) throw new Error(`ufoni shot failed: ${shot.stderr}`);
  const expected = {
    frame60: readPbm(path.join(o.out, 'shot60.pbm')),
    sw2: readPbm(path.join(o.out, 'sw2.pbm')),
    sw3: readPbm(path.join(o.out, 'sw3.pbm')),
  };
  // The game cut in the middle of its largest loadable segment, and the
  // command's refusal of it under the same name.
  const game = fs.readFileSync(o.firmware);
  fs.writeFileSync(path.join(o.out, 'truncated.elf'), game.subarray(0, middleOfCode(game)));
  const refusal = ufoni(o, ['shot', '--frame', '1', '--firmware', 'truncated.elf', 'never.pbm'], o.out);
  assert(refusal.status === 2, `ufoni did not refuse the truncated image (exit ${refusal.status}): ${refusal.stderr || refusal.error}`);
  const refusalLine = refusal.stderr.trim();
  // A file larger than any image for the chip, refused by its size alone.
  fs.writeFileSync(path.join(o.out, 'huge.elf'), Buffer.alloc(9 << 20));
  const huge = ufoni(o, ['shot', '--frame', '1', '--firmware', 'huge.elf', 'never.pbm'], o.out);
  assert(huge.status === 2, `ufoni did not refuse the huge file (exit ${huge.status}): ${huge.stderr || huge.error}`);
  const hugeLine = huge.stderr.trim();
  const hex = path.join(path.dirname(o.firmware), path.basename(o.firmware, '.elf') + '.hex');

  // Root cannot use Chromium's sandbox (CI runs as root): headless tests only.
  const args = ['--disable-gpu', '--no-first-run', '--no-default-browser-check'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ufoni-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: o.chromium, headless: true, args, userDataDir: profile,
    defaultViewport: { width: 820, height: 720 },
  });
  const consoleErrors = [];
  try {
    const page = await browser.newPage();
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warn') consoleErrors.push(`${m.type()}: ${m.text()}`); });
    page.on('pageerror', (e) => consoleErrors.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => consoleErrors.push(`request failed: ${r.url().slice(0, 80)}`));
    page.on('workercreated', (w) => w.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warn') consoleErrors.push(`worker ${m.type()}: ${m.text()}`);
    }));
    const url = pathToFileURL(path.resolve(o.page)).href;

    await check('the page loads from file:// and the game runs, with an empty error console', async () => {
      await page.goto(`${url}#speed=max&pause-at=60`, { waitUntil: 'load' });
      const opened = await (await page.waitForFunction(() => window.ufoniPage.lastOpened(), { timeout: 30000 })).jsonValue();
      assert(!opened.error, opened.error);
      const s = await waitFor(page, 's.paused && s.frame === 60');
      assert(s.image === path.basename(o.firmware), `image ${s.image}`);
      assert(s.state === 'running', `state ${s.state}`);
      assert(consoleErrors.length === 0, consoleErrors.join('\n'));
    });

    await check('at frame 60 the canvas shows what `ufoni shot --frame 60` saves, all 8192 pixels', async () => {
      const pixels = await canvasPixels(page);
      writePbm(path.join(o.out, 'page60.pbm'), pixels);
      assert(lit(expected.frame60, 0, 0, kWidth, kHeight) > 100, 'the reference is nearly blank');
      const d = differences(pixels, expected.frame60);
      assert(d === 0, `${d} pixels differ (page60.pbm against shot60.pbm in ${o.out})`);
    });

    await check('SW2 held on the touch button moves the tank, as the command shows it', async () => {
      const before = tankColumn(expected.frame60);
      const pad = await page.$('#pad button[data-button="2"]');
      const box = await pad.boundingBox();
      const touch = await page.touchscreen.touchStart(box.x + box.width / 2, box.y + box.height / 2);
      assert(await page.evaluate(() => document.querySelector('#pad button[data-button="2"]').classList.contains('held')),
             'the button does not show as held');
      await runTo(page, 68);
      const pixels = await canvasPixels(page);
      writePbm(path.join(o.out, 'page-sw2.pbm'), pixels);
      await (touch ? touch.end() : page.touchscreen.touchEnd());
      const after = tankColumn(pixels);
      assert(before >= 0 && after > before, `tank column ${before} -> ${after}`);
      const d = differences(pixels, expected.sw2);
      assert(d === 0, `${d} pixels differ from the command's (page-sw2.pbm against sw2.pbm)`);
    });

    await check('SW3 held on the keyboard fires a rocket, as the command shows it', async () => {
      const tank = tankColumn(expected.sw2);
      await page.keyboard.down('3');
      await runTo(page, 71);
      const pixels = await canvasPixels(page);
      writePbm(path.join(o.out, 'page-sw3.pbm'), pixels);
      await page.screenshot({ path: path.join(o.out, 'page.png') });
      await page.keyboard.up('3');
      // The rocket: lit pixels above the tank, in its barrel's column, where there were none.
      const barrel = tank + 6;
      assert(lit(expected.sw2, barrel, 24, barrel + 1, 56) === 0, 'something above the tank before firing');
      assert(lit(pixels, barrel, 24, barrel + 1, 56) > 0, 'no rocket above the tank');
      const d = differences(pixels, expected.sw3);
      assert(d === 0, `${d} pixels differ from the command's (page-sw3.pbm against sw3.pbm)`);
    });

    await check('the PNG buttons save the LCD at 128 x 64 (lit black on white) and as shown', async () => {
      const saved = await page.evaluate(async () => {
        // Catch the downloads the buttons start, and decode them here.
        const caught = [];
        const click = HTMLAnchorElement.prototype.click;
        HTMLAnchorElement.prototype.click = function () { caught.push({ href: this.href, name: this.download }); };
        try {
          document.getElementById('shot-native').click();
          document.getElementById('shot-scaled').click();
          for (let i = 0; i < 100 && caught.length < 2; ++i) await new Promise((r) => setTimeout(r, 50));
        } finally {
          HTMLAnchorElement.prototype.click = click;
        }
        const out = [];
        for (const c of caught) {
          const bitmap = await createImageBitmap(await (await fetch(c.href)).blob());
          const canvas = document.createElement('canvas');
          canvas.width = bitmap.width;
          canvas.height = bitmap.height;
          const g = canvas.getContext('2d', { willReadFrequently: true });
          g.drawImage(bitmap, 0, 0);
          const d = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
          const lit = [];
          if (bitmap.width === 128) for (let i = 0; i < 128 * 64; ++i) lit.push(d[4 * i] === 0 && d[4 * i + 1] === 0 ? 1 : d[4 * i] === 255 ? 0 : -1);
          out.push({ name: c.name, width: bitmap.width, height: bitmap.height, lit });
        }
        return out;
      });
      assert(saved.length === 2, `${saved.length} downloads`);
      const [native, scaled] = saved;
      assert(native.name === 'ufoni-frame-71.png' && scaled.name === 'ufoni-frame-71-scaled.png',
             `named ${native.name}, ${scaled.name}`);
      assert(native.width === kWidth && native.height === kHeight, `native ${native.width} x ${native.height}`);
      const d = differences(Uint8Array.from(native.lit), expected.sw3);
      assert(d === 0, `${d} pixels of the 128 x 64 PNG differ from the screen`);
      const size = await page.$eval('#lcd', (c) => [c.width, c.height]);
      assert(scaled.width === size[0] && scaled.height === size[1], `scaled ${scaled.width} x ${scaled.height}`);
    });

    await check('a truncated file is refused with the command\'s line and the game keeps running', async () => {
      await page.evaluate(() => window.ufoniPage.resume());
      const input = await page.$('#file');
      await input.uploadFile(path.join(o.out, 'truncated.elf'));
      const opened = await page.waitForFunction(() => window.ufoniPage.lastOpened() &&
        window.ufoniPage.lastOpened().name === 'truncated.elf' && window.ufoniPage.lastOpened(), { timeout: 30000 });
      const result = await opened.jsonValue();
      assert(result.error === refusalLine, `page: "${result.error}"\ncommand: "${refusalLine}"`);
      const shown = await page.$eval('#message', (e) => e.textContent);
      assert(shown === refusalLine, `the page shows "${shown}"`);
      const s = await page.evaluate(() => window.ufoniPage.when((st) => st.paused, window.ufoniPage.pause()));
      assert(s.image === path.basename(o.firmware) && s.state === 'running', `now ${s.image} ${s.state}`);
      const later = await runTo(page, s.frame + 5);
      assert(later.frame === s.frame + 5, `frame ${later.frame}`);
    });

    await check('a file larger than any image is refused by its size, with the command\'s line', async () => {
      const input = await page.$('#file');
      await input.uploadFile(path.join(o.out, 'huge.elf'));
      const opened = await page.waitForFunction(() => window.ufoniPage.lastOpened() &&
        window.ufoniPage.lastOpened().name === 'huge.elf' && window.ufoniPage.lastOpened(), { timeout: 30000 });
      const result = await opened.jsonValue();
      assert(result.error === hugeLine, `page: "${result.error}"\ncommand: "${hugeLine}"`);
    });

    await check('the game as Intel HEX runs as the ELF does: frame 60 pixel for pixel', async () => {
      const input = await page.$('#file');
      await input.uploadFile(hex);
      await waitFor(page, `s.image === '${path.basename(hex)}'`);
      assert(await page.$eval('#message', (e) => e.textContent) === '', 'a message is shown');
      await page.evaluate(() => window.ufoniPage.when((s) => s.paused, window.ufoniPage.pause()));
      await page.evaluate(() => window.ufoniPage.reset());
      await runTo(page, 60);
      const pixels = await canvasPixels(page);
      const d = differences(pixels, expected.frame60);
      assert(d === 0, `${d} pixels differ from \`ufoni shot --frame 60\` of the ELF`);
    });

    await check('the tick image dropped on the page runs: a second of ticks, then it ends', async () => {
      const bytes = fs.readFileSync(o.tick).toString('base64');
      await page.evaluate((b64, name) => {
        const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([data], name, { type: 'application/octet-stream' }));
        for (const type of ['dragenter', 'dragover', 'drop']) {
          document.querySelector('main').dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
        }
      }, bytes, path.basename(o.tick));
      const running = await waitFor(page, `s.image === '${path.basename(o.tick)}'`);
      assert(running.state === 'running' || running.state === 'ended', `state ${running.state}`);
      const ended = await waitFor(page, `s.image === '${path.basename(o.tick)}' && s.state !== 'running'`);
      assert(ended.state === 'ended', `state ${ended.state} ${ended.frozenReason}`);
      // 1000 ticks of 1.00025 ms after the oscillator started.
      assert(ended.timeNs >= 1000 * 1.00025e6, `ended at ${ended.timeNs} ns`);
      assert(await page.$eval('#message', (e) => e.textContent) === '', 'a message is shown');
    });

    await check('an image that faults shows as frozen, with its reason', async () => {
      const input = await page.$('#file');
      await input.uploadFile(o.fault);
      const frozen = await waitFor(page, `s.image === '${path.basename(o.fault)}' && s.state !== 'running'`);
      assert(frozen.state === 'frozen' && frozen.frozenReason, `state ${frozen.state} "${frozen.frozenReason}"`);
      const line = await page.$eval('#status', (e) => e.textContent);
      assert(line.includes(`frozen: ${frozen.frozenReason}`), `status line "${line}"`);
    });

    await check('no error in the console after all of it', async () => {
      assert(consoleErrors.length === 0, consoleErrors.join('\n'));
    });

    await printSpeed(browser, page, url, o);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(`page_test.js: ${e && e.stack || e}`);
  process.exit(1);
});
