#!/usr/bin/env node
// Writes the one-file page: the template with the worker (the emscripten
// module, its WebAssembly inside as base64, followed by worker.js), the page
// script and the game image (base64) put in place of their markers.
// Usage: bundle.js TEMPLATE PAGE_JS MODULE_JS WORKER_JS IMAGE OUT
'use strict';
const fs = require('fs');
const path = require('path');

const args = process.argv.slice(2);
if (args.length !== 6) {
  process.stderr.write('usage: bundle.js TEMPLATE PAGE_JS MODULE_JS WORKER_JS IMAGE OUT\n');
  process.exit(2);
}
const [templatePath, pagePath, modulePath, workerPath, imagePath, outPath] = args;
const read = (p) => fs.readFileSync(p, 'utf8');

// Text placed inside a <script> element must not close it early.
function scriptText(text, what) {
  if (/<\/script/i.test(text) || /<!--/.test(text)) {
    process.stderr.write(`bundle.js: ${what} holds "</script" or "<!--" and cannot be inlined\n`);
    process.exit(1);
  }
  return text;
}

const image = fs.readFileSync(imagePath);
const parts = {
  '@WORKER_SOURCE@': scriptText(read(modulePath) + '\n' + read(workerPath), 'the worker'),
  '@PAGE_SOURCE@': scriptText(read(pagePath), 'the page script'),
  '@GAME_NAME@': path.basename(imagePath).replace(/[^A-Za-z0-9._-]/g, '_'),
  '@GAME_BASE64@': image.toString('base64'),
};
let html = read(templatePath);
for (const [marker, text] of Object.entries(parts)) {
  if (!html.includes(marker)) {
    process.stderr.write(`bundle.js: ${templatePath} has no ${marker}\n`);
    process.exit(1);
  }
  html = html.split(marker).join(text);
}
fs.mkdirSync(path.dirname(outPath), { recursive: true });
fs.writeFileSync(outPath, html);
