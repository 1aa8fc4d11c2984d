// The page in a real browser: Debian's chromium, headless, driven by playwright-core, loading the
// page from scripts/serve-web. Renders at the chip's rate equal the native orbtool's byte for
// byte; the demo plays live; a dropped file plays; seeking, muting, the keys and the error words
// work. A screenshot is left in build/web-test/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch, root, serve } from './harness.mjs';

const orbtool = path.join(root, 'build/release/tools/orbtool');
const demo = path.join(root, 'build/release/demo/demo');
const work = path.join(root, 'build/web-test');
const CHIP_RATE = 49716;
const SECONDS = 20;

let server;
let browser;
let page;
let url;

// The data of a WAV file that orbtool wrote, as far as `bytes` go.
function wavData(file, bytes) {
  const wav = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= wav.length) {
    const id = wav.toString('latin1', at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === 'data') return wav.subarray(at + 8, Math.min(at + 8 + size, at + 8 + bytes));
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

function nativeRender(input, name) {
  const out = path.join(work, `${name}.wav`);
  execFileSync(orbtool, ['render', input, '--rate', String(CHIP_RATE), '--stereo', '-o', out, '-y'], { stdio: 'pipe' });
  return wavData(out, SECONDS * CHIP_RATE * 4);
}

const fileArg = (file, name = path.basename(file)) => ({ name, bytes: [...fs.readFileSync(file)] });

before(async () => {
  fs.mkdirSync(work, { recursive: true });
  server = await serve();
  url = server.url;
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(url);
  await page.evaluate(() => window.orbelle.ready);
  assert.deepEqual(problems, []);
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.stop();
});

test('renders at the chip rate equal orbtool render --rate 49716 --stereo, byte for byte', async (t) => {
  const midi = path.join(work, 'demo.mid');
  const vgm = path.join(work, 'demo.vgm');
  fs.rmSync(midi, { force: true });
  execFileSync(orbtool, ['export', demo, '-o', midi], { stdio: 'pipe' });
  execFileSync(orbtool, ['render', demo, '--vgm', vgm, '--stop-at', '12', '-y'], { stdio: 'pipe' });
  const cases = [
    { name: 'song', files: [fileArg(`${demo}.sng`), fileArg(`${demo}.ins`), fileArg(`${demo}.pat`)], native: demo },
    { name: 'midi', files: [fileArg(midi)], native: midi },
    { name: 'vgm', files: [fileArg(vgm)], native: vgm },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const expected = nativeRender(c.native, c.name);
      const got = await page.evaluate(async ({ files, seconds }) => {
        await window.orbelle.open(files.map((f) => ({ name: f.name, bytes: new Uint8Array(f.bytes) })));
        window.orbelle.pause();
        const pcm = await window.orbelle.render({ rate: 49716, seconds });
        const digest = await crypto.subtle.digest('SHA-256', pcm.buffer);
        return { bytes: pcm.byteLength, sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') };
      }, { files: c.files, seconds: SECONDS });
      assert.ok(expected.length > CHIP_RATE * 4, 'the native render has sound to compare');
      assert.equal(got.bytes, expected.length);
      assert.equal(got.sha256, crypto.createHash('sha256').update(expected).digest('hex'));
    });
  }
});

test('seeks in one instance play as a fresh instance does: by entry, back to the start, and back in time', async () => {
  const demoFiles = [fileArg(`${demo}.sng`), fileArg(`${demo}.ins`), fileArg(`${demo}.pat`)];
  const got = await page.evaluate(async (list) => {
    const { Engine } = await import('./engine.js');
    const files = list.map((f) => ({ name: f.name, bytes: new Uint8Array(f.bytes) }));
    const digest = async (pcm) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', pcm.slice().buffer))].join(',');
    const fresh = async (options, frames) => {
      const engine = await Engine.create(window.orbelle.wasmModule);
      engine.open(files, options);
      return digest(engine.render(frames));
    };
    const frames = 5 * 49716;
    const engine = await Engine.create(window.orbelle.wasmModule);
    engine.open(files, {});
    engine.render(49716);
    const seeks = {};
    seeks.entry = engine.seekEntry(3) && (await digest(engine.render(frames))) === (await fresh({ entry: 3 }, frames));
    seeks.start = engine.seekEntry(1) && (await digest(engine.render(frames))) === (await fresh({}, frames));
    // Two seconds in, from five: the run starts again and skips there.
    const first = (await Engine.create(window.orbelle.wasmModule));
    first.open(files, {});
    const reference = first.render(7 * 49716).slice(2 * 2 * 49716);
    seeks.time = engine.seek(2) && (await digest(engine.render(5 * 49716))) === (await digest(reference));
    return seeks;
  }, demoFiles);
  assert.deepEqual(got, { entry: true, start: true, time: true });
});

test('the demo plays live: the time moves, the voices show notes and levels, entries seek', async () => {
  await page.click('#demo');
  await page.waitForFunction(() => window.orbelle.state().position > 2, null, { timeout: 20000 });
  const state = await page.evaluate(() => window.orbelle.state());
  assert.equal(state.playing, true);
  assert.ok(state.voices.some((v) => v.note >= 0 && v.channel >= 1), 'a voice shows a note');
  await page.waitForFunction(() => window.orbelle.state().voices.some((v) => v.level > 0));
  await page.waitForFunction(() => [...document.querySelectorAll('#voices td.note')].some((td) => td.textContent !== '-'));
  assert.match(await page.textContent('#title'), /\S/);

  // The elapsed time after a seek is the song's: from where the scan found the entry.
  await page.waitForFunction(() => window.orbelle.timeline && window.orbelle.timeline.done);
  await page.click('#entries li:nth-child(3) button');
  await page.waitForFunction(() => window.orbelle.state().entry === 3);
  const { position, start } = await page.evaluate(() => ({
    position: window.orbelle.state().position,
    start: window.orbelle.timeline.entryStarts[3],
  }));
  assert.ok(start > 1 && position >= start && position < start + 1, `entry 3 starts at ${start} s, the page says ${position} s`);
  await page.waitForFunction(() => document.querySelector('#entries li:nth-child(3)').getAttribute('aria-current') === 'true');

  // Every voice muted: the output falls silent, and sounds again when they are let go.
  await page.evaluate(() => window.orbelle.setMute([1, 2, 3, 4, 5, 6, 7, 8, 9]));
  await page.waitForFunction(() => window.orbelle.state().output === 0);
  await page.evaluate(() => window.orbelle.setMute([]));
  await page.waitForFunction(() => window.orbelle.state().output > 0);
  fs.writeFileSync(path.join(work, 'page.png'), await page.screenshot({ fullPage: true }));
});

test("the keys of orbtool play: space pauses, the arrows seek, a digit mutes", async () => {
  await page.keyboard.press('Space');
  await page.waitForFunction(() => !window.orbelle.state().playing);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.orbelle.state().playing);
  const entry = await page.evaluate(() => window.orbelle.state().entry);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((e) => window.orbelle.state().entry === e + 1, entry);
  await page.keyboard.press('2');
  await page.waitForFunction(() => document.querySelector('#voices tbody tr:nth-child(2)').classList.contains('muted'));
  await page.keyboard.press('0');
  await page.waitForFunction(() => !document.querySelector('#voices tbody tr.muted'));
});

test('a dropped register log plays, and a file that does not play is said in orbtool words', async () => {
  const vgm = fileArg(path.join(work, 'demo.vgm'));
  const drop = await page.evaluateHandle((file) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(file.bytes)], file.name));
    return transfer;
  }, vgm);
  await page.dispatchEvent('body', 'drop', { dataTransfer: drop });
  await page.waitForFunction(() => document.querySelector('#kind').textContent === 'vgm');
  await page.waitForFunction(() => window.orbelle.state().playing && window.orbelle.state().position > 0.5);

  await page.setInputFiles('#files', { name: 'broken.mid', mimeType: 'audio/midi', buffer: Buffer.from('MThd nonsense') });
  await page.waitForFunction(() => document.querySelector('#message').textContent.length > 0);
  assert.match(await page.textContent('#message'), /broken\.mid/);
  // The log that played plays on.
  assert.equal(await page.textContent('#kind'), 'vgm');
});

// A YMF262 log built byte by byte: VGM 1.51 with the YMF262's clock at 0x5C; 5E and 5F write the
// first and second arrays. Channel 13 (the second array's fourth) holds C5.
function opl3Log() {
  const commands = [];
  const write = (reg, value) => commands.push(0x5e + (reg >> 8), reg & 0xff, value);
  write(0x105, 0x01);  // NEW
  for (const slot of [0x108, 0x10b]) {
    write(0x20 + slot, 0x21);
    write(0x40 + slot, 0x00);
    write(0x60 + slot, 0xf0);
    write(0x80 + slot, 0x06);
  }
  write(0x1c3, 0x30);  // outputs A and B
  write(0x1a3, 0xb2);  // F-number 690, block 4
  write(0x1b3, 0x32);
  for (let i = 0; i < 4; ++i) commands.push(0x61, 44100 & 0xff, 44100 >> 8);
  commands.push(0x66);
  const file = Buffer.alloc(0x100 + commands.length);
  file.write('Vgm ', 0, 'latin1');
  file.writeUInt32LE(file.length - 4, 0x04);
  file.writeUInt32LE(0x151, 0x08);
  file.writeUInt32LE(4 * 44100, 0x18);
  file.writeUInt32LE(0x100 - 0x34, 0x34);
  file.writeUInt32LE(14318180, 0x5c);
  Buffer.from(commands).copy(file, 0x100);
  return file;
}

test('a YMF262 log shows 18 voices, and voice 13 sounds and mutes', async () => {
  await page.setInputFiles('#files', { name: 'opl3.vgm', mimeType: 'application/octet-stream', buffer: opl3Log() });
  await page.waitForFunction(() => document.querySelectorAll('#voices tbody tr').length === 18);
  await page.waitForFunction(() => window.orbelle.state().voices.length === 18 && window.orbelle.state().voices[12].level > 0);
  assert.equal(await page.evaluate(() => window.orbelle.state().voices.filter((v) => v.level > 0).length), 1);
  await page.click('#voices tbody tr:nth-child(13) .mute');
  await page.waitForFunction(() => document.querySelector('#voices tbody tr:nth-child(13)').classList.contains('muted'));
  // Muted, it is missing from the output: the page plays nothing else.
  await page.waitForFunction(() => window.orbelle.state().output === 0);
  await page.click('#voices tbody tr:nth-child(13) .mute');
  await page.waitForFunction(() => window.orbelle.state().output > 0);
});
