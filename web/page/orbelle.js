// window.orbelle: the page's script interface, for the page itself, for tests and for people at
// the console. Live sound comes from the audio worklet; renders (the WAV file, the piano roll,
// render()) run on instances of their own here, so that they always start from the beginning.
import { CHIP_RATE, Engine, extension } from './engine.js';

const GZIP_EXTENSIONS = ['vgz', 'gz'];

// gzip inputs (VGZ files, or anything gzip-compressed) are inflated by the browser: the module
// has no zlib.
async function inflateIfGzip(file) {
  const bytes = file.bytes;
  if (bytes.length < 2 || bytes[0] !== 0x1f || bytes[1] !== 0x8b) return file;
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  let inflated;
  try {
    inflated = new Uint8Array(await new Response(stream).arrayBuffer());
  } catch {
    throw new Error(`${file.name}: a damaged or cut gzip stream`);
  }
  // foo.vgz is a VGM inside; foo.mid.gz is foo.mid.
  let name = file.name;
  const ext = extension(name);
  if (ext === 'vgz') name = name.slice(0, -1) + 'm';
  else if (GZIP_EXTENSIONS.includes(ext)) name = name.slice(0, -3);
  return { name, bytes: inflated };
}

// Voices 1-18: a YMF262 log has 18; the library leaves out those a player does not have.
const MOST_VOICES = 18;

function voiceMask(voices) {
  return (voices || []).reduce((bits, v) => (v >= 1 && v <= MOST_VOICES ? bits | (1 << (v - 1)) : bits), 0);
}

class Orbelle extends EventTarget {
  constructor() {
    super();
    this.wasmModule = null;
    this.context = null;
    this.node = null;
    this.gain = null;
    this.files = null;
    this.options = {};
    this.info = null;
    this.volume = 1;
    this.muteMask = 0;
    this.soloMask = 0;
    this.last = { playing: false, ended: false, position: 0, entry: 0, voices: [] };
    this.pending = new Map();
    this.nextId = 1;
    this.ready = this.load();
  }

  // An instance of its own for checking what opens and what a change of options makes of it.
  async probe() {
    if (!this.probeEngine) this.probeEngine = await Engine.create(this.wasmModule);
    return this.probeEngine;
  }

  async load() {
    const response = await fetch(new URL('orbelle-module.wasm', import.meta.url));
    if (!response.ok) throw new Error(`orbelle-module.wasm: ${response.status} ${response.statusText}`);
    this.wasmModule = await WebAssembly.compile(await response.arrayBuffer());
  }

  // The audio context at the chip's rate, with the worklet, made once: creating it needs no
  // gesture, its sound starts at play().
  async audio() {
    if (this.node) return this.node;
    const context = new AudioContext({ sampleRate: CHIP_RATE, latencyHint: 'interactive' });
    await context.audioWorklet.addModule(new URL('worklet.js', import.meta.url));
    const node = new AudioWorkletNode(context, 'orbelle', { numberOfInputs: 0, outputChannelCount: [2] });
    const gain = context.createGain();
    gain.gain.value = this.volume;
    node.connect(gain).connect(context.destination);
    node.port.onmessage = (event) => this.receive(event.data);
    node.port.postMessage({ type: 'module', module: this.wasmModule });
    this.context = context;
    this.node = node;
    this.gain = gain;
    return node;
  }

  receive(message) {
    if (message.type === 'state') {
      const wasPlaying = this.last.playing;
      this.last = message;
      this.dispatchEvent(new CustomEvent('state', { detail: message }));
      if (wasPlaying && message.ended) this.dispatchEvent(new CustomEvent('ended'));
      return;
    }
    const waiting = this.pending.get(message.id);
    if (!waiting) return;
    this.pending.delete(message.id);
    if (message.type === 'error') waiting.reject(new Error(message.message));
    else waiting.resolve(message);
  }

  ask(message) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.node.port.postMessage({ ...message, id });
    });
  }

  // files: [{name, bytes: Uint8Array}]. options: {loops, fade, gain, tempo, entry, mute, solo,
  // imfRate, maxSeconds}, as the library's configuration. Resolves to {title, kind, seconds,
  // entries}; rejects with orbtool's words when the input does not play.
  async open(files, options = {}) {
    await this.ready;
    const inflated = await Promise.all(files.map((f) => inflateIfGzip({ name: f.name, bytes: new Uint8Array(f.bytes) })));
    // Checked here first, so that a file that does not play leaves the current one playing.
    const info = (await this.probe()).open(inflated, options);
    this.muteMask = voiceMask(options.mute);
    this.soloMask = voiceMask(options.solo);
    await this.audio();
    await this.ask({ type: 'open', files: inflated, options });
    this.files = inflated;
    this.options = { ...options };
    this.timeline = null;
    this.info = info;
    this.dispatchEvent(new CustomEvent('open', { detail: info }));
    return info;
  }

  // The first `seconds` (all when not given) from the start, interleaved stereo 16-bit. At the
  // chip's rate these are the native library's samples; another rate is the browser's
  // conversion of them.
  async render({ rate = CHIP_RATE, seconds = Infinity, onProgress } = {}) {
    if (!this.files) throw new Error('nothing is open');
    const engine = await Engine.create(this.wasmModule);
    engine.open(this.files, this.options);
    const wanted = Number.isFinite(seconds) ? Math.round(seconds * CHIP_RATE) : Infinity;
    const pieces = [];
    let frames = 0;
    const piece = 1 << 16;
    let sinceYield = 0;
    while (frames < wanted) {
      const made = engine.render(Math.min(piece, wanted - frames));
      if (made.length === 0) break;
      pieces.push(made.slice());
      frames += made.length / 2;
      // Long renders let the page breathe.
      sinceYield += made.length / 2;
      if (sinceYield >= 10 * CHIP_RATE) {
        sinceYield = 0;
        if (onProgress) onProgress(frames / CHIP_RATE);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    const pcm = new Int16Array(frames * 2);
    let at = 0;
    for (const p of pieces) {
      pcm.set(p, at);
      at += p.length;
    }
    return rate === CHIP_RATE ? pcm : convert(pcm, rate);
  }

  // The notes of the whole run, for the piano roll: [{voice, channel, note, start, end}] in
  // seconds, and where each song-list entry first starts (which the position after a seek counts
  // from). A render of its own, from the start, read every 10 ms; `onProgress` sees what is
  // known so far. A scan ends early when another file or another tempo, loops or fade comes.
  async scan(onProgress) {
    if (!this.files) throw new Error('nothing is open');
    const files = this.files;
    const options = this.options;
    const engine = await Engine.create(this.wasmModule);
    engine.open(files, options);
    const step = Math.round(CHIP_RATE / 100);
    const notes = [];
    const entryStarts = {};
    const current = () => this.files === files && this.options === options;
    const timeline = { entryStarts, done: false };
    if (current()) this.timeline = timeline;
    const sounding = new Array(engine.voiceCount).fill(null);
    let frames = 0;
    let sinceYield = 0;
    const limit = 30 * 60 * CHIP_RATE;
    for (;;) {
      const entry = engine.entry();
      if (entry && !(entry in entryStarts)) entryStarts[entry] = frames / CHIP_RATE;
      const made = engine.render(step).length / 2;
      frames += made;
      const now = frames / CHIP_RATE;
      engine.voices().forEach((voice, v) => {
        const held = sounding[v];
        const keyed = voice.keyed && voice.note >= 0;
        if (held && (!keyed || held.note !== voice.note || held.channel !== voice.channel)) {
          held.end = now;
          sounding[v] = null;
        }
        if (keyed && !sounding[v]) {
          sounding[v] = { voice: v + 1, channel: voice.channel, note: voice.note, start: now - made / CHIP_RATE, end: now };
          notes.push(sounding[v]);
        }
        if (sounding[v]) sounding[v].end = now;
      });
      if (made < step || frames >= limit || !current()) break;
      sinceYield += made;
      if (sinceYield >= 4 * CHIP_RATE) {
        sinceYield = 0;
        if (onProgress) onProgress({ notes, entryStarts, seconds: now, done: false });
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    engine.close();
    const result = { notes, entryStarts, seconds: frames / CHIP_RATE, done: current() };
    timeline.done = result.done;
    // A scan cut short by a change says nothing more: the next scan draws.
    if (onProgress && result.done) onProgress(result);
    return result;
  }

  async play() {
    if (!this.node) return;
    await this.context.resume();
    this.node.port.postMessage({ type: 'play' });
  }

  pause() {
    if (this.node) this.node.port.postMessage({ type: 'pause' });
  }

  seekEntry(entry) {
    if (!this.node) return;
    this.node.port.postMessage({ type: 'seekEntry', entry });
  }

  setMute(voices) {
    this.muteMask = voiceMask(voices);
    this.options.mute = [...voices];
    if (this.node) this.node.port.postMessage({ type: 'mute', mask: this.muteMask });
  }

  setSolo(voices) {
    this.soloMask = voiceMask(voices);
    this.options.solo = [...voices];
    if (this.node) this.node.port.postMessage({ type: 'solo', mask: this.soloMask });
  }

  // 0-1 (and above), after the player: the samples stay those of the render.
  setVolume(volume) {
    this.volume = volume;
    if (this.gain) this.gain.gain.setTargetAtTime(volume, this.context.currentTime, 0.01);
  }

  // Paused at the start, as a new open leaves it.
  async stop() {
    if (!this.files) return;
    this.pause();
    await this.ask({ type: 'open', files: this.files, options: this.options });
  }

  // A new tempo, loops or fade needs a new run: the player opens again with it and plays on
  // from the entry that plays now. The length and the entries' starts are those of the new run
  // from the start, and the piano roll's scan begins again.
  async reopen(changes) {
    if (!this.files) return;
    const entry = this.last.entry || this.options.entry || 1;
    const wasPlaying = this.last.playing;
    const options = { ...this.options, ...changes };
    const info = (await this.probe()).open(this.files, options);
    await this.ask({ type: 'open', files: this.files, options: { ...options, entry } });
    this.options = options;
    this.timeline = null;
    this.info = info;
    this.dispatchEvent(new CustomEvent('open', { detail: info }));
    if (wasPlaying) await this.play();
  }

  // The position counts from the start of the song: a run started at an entry (a seek) starts
  // where the piano roll's scan found that entry; until the scan gets there, from the entry.
  state() {
    const s = this.last;
    const starts = this.timeline ? this.timeline.entryStarts : {};
    const from = s.from && s.from !== (this.options.entry || 1) ? starts[s.from] || 0 : 0;
    return { playing: s.playing, position: s.position + from, entry: s.entry, voices: s.voices, output: s.output };
  }
}

// Interleaved stereo 16-bit from the chip's rate to another, by the browser's own converter.
async function convert(pcm, rate) {
  const frames = pcm.length / 2;
  const source = new OfflineAudioContext(2, Math.max(1, frames), CHIP_RATE);
  const buffer = source.createBuffer(2, Math.max(1, frames), CHIP_RATE);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  for (let i = 0; i < frames; ++i) {
    left[i] = pcm[2 * i] / 32768;
    right[i] = pcm[2 * i + 1] / 32768;
  }
  const length = Math.max(1, Math.round((frames * rate) / CHIP_RATE));
  const target = new OfflineAudioContext(2, length, rate);
  const node = target.createBufferSource();
  node.buffer = buffer;
  node.connect(target.destination);
  node.start();
  const out = await target.startRendering();
  const l = out.getChannelData(0);
  const r = out.getChannelData(1);
  const converted = new Int16Array(length * 2);
  for (let i = 0; i < length; ++i) {
    converted[2 * i] = Math.max(-32768, Math.min(32767, Math.round(l[i] * 32768)));
    converted[2 * i + 1] = Math.max(-32768, Math.min(32767, Math.round(r[i] * 32768)));
  }
  return converted;
}

// A WAV file of interleaved stereo 16-bit samples.
export function wavFile(pcm, rate) {
  const data = pcm.length * 2;
  const header = new DataView(new ArrayBuffer(44));
  const text = (at, s) => [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  header.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);
  header.setUint16(22, 2, true);
  header.setUint32(24, rate, true);
  header.setUint32(28, rate * 4, true);
  header.setUint16(32, 4, true);
  header.setUint16(34, 16, true);
  text(36, 'data');
  header.setUint32(40, data, true);
  return new Blob([header.buffer, new Uint8Array(pcm.buffer, pcm.byteOffset, data)], { type: 'audio/wav' });
}

export const orbelle = new Orbelle();
window.orbelle = orbelle;
