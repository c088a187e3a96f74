// The page's engine thread: runs the WebAssembly engine paced to the wall
// clock (or as fast as it goes), posts the display at each frame and a status
// a few times a second. Bundled after the emscripten module, which defines
// createEngineModule.
'use strict';

const kNsPerMs = 1e6;
const kMaxLeadNs = 100 * kNsPerMs;   // largest virtual step handed out at once (as the desktop pacer)
const kSliceMs = 15;                 // engine work per turn before the worker looks at its messages
const kStatusEveryMs = 200;

let api = null;             // the module's exported functions
const pending = [];          // messages that came before the module was ready
let imageName = '';
let speed = 1;               // 0: as fast as possible
let paused = false;
let pauseAt = -1;            // frame at which to pause, -1 none
let origin = { wall: 0, virtualNs: 0 };
let lastTargetNs = 0;
let lastImageWall = 0;
let lastStatusWall = 0;
const samples = [];          // [wall ms, virtual ns] of the last second or so, for the engine speed
let scheduled = false;
let handled = 0;             // the number of the last command handled

function status() {
  const now = performance.now();
  let engineSpeed = 0;
  if (samples.length >= 2) {
    const a = samples[0], b = samples[samples.length - 1];
    if (b[0] > a[0]) engineSpeed = (b[1] - a[1]) / kNsPerMs / (b[0] - a[0]);
  }
  return {
    image: imageName,
    timeNs: api ? api.now() : 0,
    frame: api ? api.frame() : 0,
    state: api ? api.state() : '',
    frozenReason: api ? api.frozenReason() : '',
    paused,
    speed,
    pauseAt,
    engineSpeed,
    wall: now,
    seq: handled,
  };
}

function postFrame() {
  const pixels = api.pixels().slice();  // a copy: the module's memory stays here
  lastImageWall = performance.now();
  self.postMessage({ type: 'frame', pixels, status: status() }, [pixels.buffer]);
  lastStatusWall = performance.now();
}

function postStatus() {
  self.postMessage({ type: 'status', status: status() });
  lastStatusWall = performance.now();
}

function restartClock() {
  origin = { wall: performance.now(), virtualNs: api.now() };
  lastTargetNs = origin.virtualNs;
  samples.length = 0;
}

function sample() {
  const now = performance.now();
  samples.push([now, api.now()]);
  while (samples.length > 2 && now - samples[0][0] > 1000) samples.shift();
}

// The virtual time to run to now, as the desktop's pacer computes it.
function pacedTarget(now) {
  const virtualNow = api.now();
  let t = origin.virtualNs + Math.max(0, (now - origin.wall) * kNsPerMs * speed);
  if (t > virtualNow + kMaxLeadNs) {
    // Fell behind (a slow machine, a stall): go on from here, no catching up.
    t = virtualNow + kMaxLeadNs;
    origin = { wall: now, virtualNs: t };
  }
  if (t < lastTargetNs) t = lastTargetNs;
  lastTargetNs = t;
  return Math.floor(t);
}

// Runs toward untilNs frame by frame, for at most kSliceMs of wall time.
// Paced, every frame is posted; flat out, the display about 60 times a
// second. Between frames (the end screen runs none) it is posted now and then.
function runSlice(untilNs) {
  const start = performance.now();
  while (api.now() < untilNs) {
    const next = api.frame() + 1;
    const limit = pauseAt >= 0 ? Math.min(pauseAt, next) : next;
    if (api.run(untilNs, limit) === 1) {  // stopped at a frame boundary
      if (pauseAt >= 0 && api.frame() >= pauseAt) {
        paused = true;
        pauseAt = -1;
        postFrame();
        break;
      }
      if (speed !== 0) postFrame();
    }
    if (performance.now() - start >= kSliceMs) break;
  }
  sample();
  if (!paused && performance.now() - lastImageWall >= (speed === 0 ? 16 : 50)) postFrame();
}

function turn() {
  scheduled = false;
  if (!api) return;
  const now = performance.now();
  if (!paused) {
    if (speed === 0) {
      runSlice(api.now() + 1000 * kNsPerMs);
    } else {
      const target = pacedTarget(now);
      if (target > api.now()) runSlice(target);
    }
    if (paused) postStatus();
  }
  if (performance.now() - lastStatusWall >= kStatusEveryMs) postStatus();
  schedule();
}

// Flat out: the next turn as soon as messages are read (a message to
// ourselves, no timer clamping); paced or paused: a few milliseconds later.
const channel = new MessageChannel();
channel.port1.onmessage = turn;
function schedule() {
  if (scheduled) return;
  scheduled = true;
  if (speed === 0 && !paused) channel.port2.postMessage(0);
  else setTimeout(turn, paused ? 20 : 4);
}

function openImage(bytes, fileSize, name) {
  const error = api.open(new Uint8Array(bytes), fileSize || bytes.byteLength, name);
  if (!error) {
    // A new image starts running, at the speed chosen.
    imageName = name;
    paused = false;
    pauseAt = -1;
    restartClock();
    postFrame();
  }
  self.postMessage({ type: 'opened', name, error, status: status() });
}

function handle(m) {
  handled = m.seq || handled;
  switch (m.type) {
    case 'open': openImage(m.bytes, m.fileSize, m.name); break;
    case 'button': api.setButton(m.button, m.held); break;
    case 'speed':
      speed = m.speed;
      restartClock();
      break;
    case 'pause':
      paused = m.paused;
      if (!paused) restartClock();
      break;
    case 'reset':
      api.reset();
      restartClock();
      postFrame();
      break;
    case 'runTo':  // run on and pause at the boundary of this frame
      if (m.frame <= api.frame()) {
        paused = true;
        pauseAt = -1;
      } else {
        pauseAt = m.frame;
        paused = false;
        restartClock();
      }
      break;
  }
  postStatus();
  schedule();
}

self.onmessage = (e) => {
  if (!api) pending.push(e.data);
  else handle(e.data);
};

createEngineModule().then((M) => {
  const open = M.cwrap('ufoni_open', 'string', ['number', 'number', 'number', 'string']);
  api = {
    open(bytes, fileSize, name) {
      const ptr = M._malloc(Math.max(1, bytes.length));
      M.HEAPU8.set(bytes, ptr);
      try {
        return open(ptr, bytes.length, fileSize, name);
      } finally {
        M._free(ptr);
      }
    },
    reset: M.cwrap('ufoni_reset', null, []),
    run: M.cwrap('ufoni_run', 'number', ['number', 'number']),
    setButton: M.cwrap('ufoni_set_button', null, ['number', 'number']),
    pixels: () => M.HEAPU8.subarray(M._ufoni_pixels(), M._ufoni_pixels() + 128 * 64),
    now: M.cwrap('ufoni_now_ns', 'number', []),
    frame: M.cwrap('ufoni_frame', 'number', []),
    state: M.cwrap('ufoni_state', 'string', []),
    frozenReason: M.cwrap('ufoni_frozen_reason', 'string', []),
  };
  self.postMessage({ type: 'ready' });
  while (pending.length) handle(pending.shift());
  schedule();
}, (err) => {
  self.postMessage({ type: 'fatal', message: 'the engine could not start: ' + err });
});
