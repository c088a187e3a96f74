// The page: draws the LCD as the desktop window does, turns keys and touches
// into button holds, and drives the engine that runs in a worker. The worker
// comes from the page's own text (a Blob URL), so the page works from disk.
'use strict';

const kWidth = 128, kHeight = 64;
// The desktop window's colours (app/panel_render.cpp).
const kBackground = [0xA8, 0xC6, 0x8A];  // the lit panel
const kGrid = [0x9A, 0xB7, 0x7E];        // gaps between pixels
const kDot = [0x1C, 0x26, 0x1C];         // a dark (set) pixel
const kCell = 6;                         // canvas pixels per LCD pixel, as the window opens

// Left/A/1 = SW1, Right/D/2 = SW2, Space/Up/W/3 = SW3, Enter/4 = SW4, as on the desktop.
const kKeyButtons = new Map([
  ['ArrowLeft', 1], ['a', 1], ['A', 1], ['1', 1],
  ['ArrowRight', 2], ['d', 2], ['D', 2], ['2', 2],
  [' ', 3], ['ArrowUp', 3], ['w', 3], ['W', 3], ['3', 3],
  ['Enter', 4], ['4', 4],
]);

const canvas = document.getElementById('lcd');
const statusLine = document.getElementById('status');
const message = document.getElementById('message');
const context = canvas.getContext('2d', { alpha: false });

let pixels = new Uint8Array(kWidth * kHeight);
let status = null;
let worker = null;
const waiters = [];  // [predicate, resolve] for the scripting hook

// --- drawing ----------------------------------------------------------------

const geometry = { cell: kCell, gap: 1, border: Math.max(2, kCell) };
canvas.width = kWidth * kCell + 2 * geometry.border;
canvas.height = kHeight * kCell + 2 * geometry.border;
const raster = context.createImageData(canvas.width, canvas.height);

function fill(x0, y0, w, h, rgb) {
  const d = raster.data, stride = canvas.width * 4;
  for (let y = y0; y < y0 + h; ++y) {
    let i = y * stride + x0 * 4;
    for (let x = 0; x < w; ++x, i += 4) {
      d[i] = rgb[0]; d[i + 1] = rgb[1]; d[i + 2] = rgb[2]; d[i + 3] = 255;
    }
  }
}

function draw() {
  const { cell, gap, border } = geometry;
  fill(0, 0, canvas.width, canvas.height, kBackground);
  for (let y = 0; y < kHeight; ++y) {
    for (let x = 0; x < kWidth; ++x) {
      const px = border + x * cell, py = border + y * cell;
      if (gap) fill(px, py, cell, cell, kGrid);
      fill(px, py, cell - gap, cell - gap, pixels[y * kWidth + x] ? kDot : kBackground);
    }
  }
  context.putImageData(raster, 0, 0);
}

let drawPending = false;
function requestDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => { drawPending = false; draw(); });
}

// --- status -----------------------------------------------------------------

function seconds(ns) { return (ns / 1e9).toFixed(3); }

function describeState(s) {
  if (!s.state) return 'no image';
  let state = s.state === 'frozen' ? 'frozen: ' + s.frozenReason : s.state;
  if (s.paused) state += s.state === 'running' ? '' : ' (paused)';
  return s.paused && s.state === 'running' ? 'paused' : state;
}

function showStatus(s) {
  status = s;
  const speed = s.paused ? '-' : s.engineSpeed.toFixed(1);
  statusLine.textContent = `${s.image}   T ${seconds(s.timeNs)} s   frame ${s.frame}   ` +
                           `${speed} × real time   ${describeState(s)}`;
  document.getElementById('pause').textContent = s.paused ? 'Resume' : 'Pause';
  for (let i = waiters.length - 1; i >= 0; --i) {
    if (waiters[i][0](s)) { waiters[i][1](s); waiters.splice(i, 1); }
  }
}

// --- the worker ---------------------------------------------------------------

// Every command carries a number; the worker's status names the last one it
// handled, so that a wait never takes a status from before its command.
let sequence = 0;
function send(m, transfer) {
  m.seq = ++sequence;
  worker.postMessage(m, transfer || []);
  return m.seq;
}

function startWorker() {
  const source = document.getElementById('worker-source').textContent;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  worker = new Worker(url);
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'frame') {
      pixels = m.pixels;
      requestDraw();
      showStatus(m.status);
    } else if (m.type === 'status') {
      showStatus(m.status);
    } else if (m.type === 'opened') {
      message.textContent = m.error || '';
      lastOpened = { name: m.name, error: m.error };
      showStatus(m.status);
    } else if (m.type === 'fatal') {
      statusLine.textContent = m.message;
    }
  };
  worker.onerror = (e) => { statusLine.textContent = 'the engine stopped: ' + e.message; };
  const image = document.getElementById('game-image');
  const bytes = Uint8Array.from(atob(image.textContent.trim()), (c) => c.charCodeAt(0));
  send({ type: 'open', bytes: bytes.buffer, name: image.dataset.name }, [bytes.buffer]);
  const options = new URLSearchParams(location.hash.slice(1));
  if (options.has('speed')) setSpeed(options.get('speed') === 'max' ? 0 : Number(options.get('speed')));
  if (options.has('pause-at')) send({ type: 'runTo', frame: Number(options.get('pause-at')) });
}

let lastOpened = null;

// Larger files are refused as the command refuses them, by their size: no
// more than this is read.
const kFirmwareFileLimit = (128 + 16) * 1024 + (8 << 20);

function openFile(file) {
  if (!file) return;
  file.slice(0, kFirmwareFileLimit + 1).arrayBuffer().then((buffer) => {
    send({ type: 'open', bytes: buffer, fileSize: file.size, name: file.name }, [buffer]);
  }, (err) => { message.textContent = `ufoni: ${file.name}: cannot be read (${err})`; });
}

// --- controls ---------------------------------------------------------------

const keyHolds = new Map();   // key -> button, for keys held now
const touchHolds = new Map(); // pointer id -> button
const held = [false, false, false, false];

function updateButtons() {
  const now = [false, false, false, false];
  for (const b of keyHolds.values()) now[b - 1] = true;
  for (const b of touchHolds.values()) now[b - 1] = true;
  for (let i = 0; i < 4; ++i) {
    if (now[i] === held[i]) continue;
    held[i] = now[i];
    send({ type: 'button', button: i + 1, held: now[i] });
    document.querySelector(`#pad button[data-button="${i + 1}"]`).classList.toggle('held', now[i]);
  }
}

function releaseAll() {
  keyHolds.clear();
  touchHolds.clear();
  updateButtons();
}

function togglePause() { send({ type: 'pause', paused: !(status && status.paused) }); }

function setSpeed(value) {
  document.getElementById('speed').value = String(value);
  return send({ type: 'speed', speed: value });
}

function inControl(e) { return e.target instanceof HTMLSelectElement || e.target instanceof HTMLInputElement; }

window.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || inControl(e)) return;
  if (e.key === 'p' || e.key === 'P') {
    if (!e.repeat) togglePause();
    e.preventDefault();
    return;
  }
  const b = kKeyButtons.get(e.key);
  if (!b) return;
  e.preventDefault();  // no scrolling by Space or the arrows, no button clicks by Enter
  keyHolds.set(e.key.length === 1 ? e.key.toLowerCase() : e.key, b);
  updateButtons();
});
window.addEventListener('keyup', (e) => {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (!keyHolds.delete(key)) return;
  e.preventDefault();  // a focused button would take Space's release as a click
  updateButtons();
});
window.addEventListener('blur', releaseAll);
document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });

for (const button of document.querySelectorAll('#pad button')) {
  const b = Number(button.dataset.button);
  const release = (e) => { if (touchHolds.delete(e.pointerId)) updateButtons(); };
  button.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    button.setPointerCapture(e.pointerId);
    touchHolds.set(e.pointerId, b);
    updateButtons();
  });
  button.addEventListener('pointerup', release);
  button.addEventListener('pointercancel', release);
  button.addEventListener('lostpointercapture', release);
  button.addEventListener('contextmenu', (e) => e.preventDefault());
}

document.getElementById('pause').addEventListener('click', togglePause);
document.getElementById('reset').addEventListener('click', () => send({ type: 'reset' }));
document.getElementById('speed').addEventListener('change', (e) => setSpeed(Number(e.target.value)));
document.getElementById('file').addEventListener('change', (e) => {
  openFile(e.target.files[0]);
  e.target.value = '';
});

// Dropping a file anywhere on the page opens it.
document.addEventListener('dragover', (e) => {
  e.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  if (e.dataTransfer && e.dataTransfer.files.length) openFile(e.dataTransfer.files[0]);
});

// --- screenshots --------------------------------------------------------------

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function shotName(kind) {
  const base = (status && status.image ? status.image.replace(/\.elf$/i, '') : 'ufoni');
  return `${base}-frame-${status ? status.frame : 0}${kind}.png`;
}

// The panel at its own size: lit pixels black on white, as `ufoni shot` writes it.
function nativeCanvas() {
  const c = document.createElement('canvas');
  c.width = kWidth;
  c.height = kHeight;
  const g = c.getContext('2d');
  const img = g.createImageData(kWidth, kHeight);
  for (let i = 0; i < kWidth * kHeight; ++i) {
    const v = pixels[i] ? 0 : 255;
    img.data[4 * i] = img.data[4 * i + 1] = img.data[4 * i + 2] = v;
    img.data[4 * i + 3] = 255;
  }
  g.putImageData(img, 0, 0);
  return c;
}

document.getElementById('shot-native').addEventListener('click', () => {
  nativeCanvas().toBlob((b) => download(b, shotName('')), 'image/png');
});
document.getElementById('shot-scaled').addEventListener('click', () => {
  canvas.toBlob((b) => download(b, shotName('-scaled')), 'image/png');
});

// --- scripting hook (used by the browser tests; handy from the console) -------

function when(predicate, after = 0) {
  const ready = (s) => s.seq >= after && predicate(s);
  return new Promise((resolve) => {
    if (status && ready(status)) resolve(status);
    else waiters.push([ready, resolve]);
  });
}

window.ufoniPage = {
  geometry,
  status: () => status,
  lastOpened: () => lastOpened,
  // Runs on to the boundary of a frame and pauses there.
  runTo(frame) {
    const seq = send({ type: 'runTo', frame });
    return when((s) => s.paused && s.frame >= frame, seq);
  },
  when,
  // Each returns the command's number, for when(predicate, number).
  setSpeed,
  pause: () => send({ type: 'pause', paused: true }),
  resume: () => send({ type: 'pause', paused: false }),
  reset: () => send({ type: 'reset' }),
  sequence: () => sequence,
};

draw();
startWorker();
