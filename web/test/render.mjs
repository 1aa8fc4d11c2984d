globalThis.window = globalThis;
// Renders a file with the page's own module in node, from the start at the chip's rate, to raw
// interleaved stereo 16-bit samples: node render.mjs WEB_DIR OUT.raw SECONDS FILE...
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [webDir, out, seconds, ...inputs] = process.argv.slice(2);
const { Engine, CHIP_RATE } = await import(pathToFileURL(path.join(webDir, 'engine.js')));
const wasm = await WebAssembly.compile(fs.readFileSync(path.join(webDir, 'orbelle-module.wasm')));
const engine = await Engine.create(wasm);
const files = inputs.map((f) => ({ name: path.basename(f), bytes: new Uint8Array(fs.readFileSync(f)) }));
const started = performance.now();
engine.open(files, {});
const wanted = Math.round(Number(seconds) * CHIP_RATE);
const pieces = [];
let frames = 0;
while (frames < wanted) {
  const made = engine.render(Math.min(4096, wanted - frames));
  if (made.length === 0) break;
  pieces.push(Buffer.from(made.slice().buffer));
  frames += made.length / 2;
}
const elapsed = (performance.now() - started) / 1000;
fs.writeFileSync(out, Buffer.concat(pieces));
console.log(`${frames} frames (${(frames / CHIP_RATE).toFixed(1)} s) in ${elapsed.toFixed(2)} s`);
