// One player on one instance of the WebAssembly module, through the library's C interface. The
// player's state is the instance's static storage, so every player gets an instance of its own;
// the page, the audio worklet and the tests all play through this file.
import createModule from './orbelle-module.js';

// The chip's own rate, as a whole number of hertz: the web build renders at it and nothing else.
export const CHIP_RATE = 49716;

export const BANK_EXTENSIONS = ['ins', 'op2', 'wopl', 'ibk', 'sbi', 'bnk'];
export const LOG_EXTENSIONS = ['vgm', 'vgz', 'dro', 'imf', 'wlf'];
export const MIDI_EXTENSIONS = ['mid', 'midi', 'smf'];

export function extension(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(0, dot);
}

// A new instance of the compiled module. The worklet has no fetch, so the module always comes
// compiled, and the glue is told where nothing is.
export function instantiate(wasmModule) {
  return createModule({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasmModule, imports).then((instance) => receive(instance, wasmModule));
      return {};
    },
    locateFile: (name) => name,
    print: () => {},
    printErr: () => {},
  });
}

function encodeUtf8(text) {
  // The audio worklet has no TextEncoder.
  const latin1 = unescape(encodeURIComponent(text));
  const bytes = new Uint8Array(latin1.length + 1);
  for (let i = 0; i < latin1.length; ++i) bytes[i] = latin1.charCodeAt(i);
  return bytes;  // with its terminating zero
}

function decodeUtf8(bytes) {
  if (typeof TextDecoder !== 'undefined') return new TextDecoder().decode(bytes);
  // The audio worklet has no TextDecoder.
  let latin1 = '';
  for (const byte of bytes) latin1 += String.fromCharCode(byte);
  try {
    return decodeURIComponent(escape(latin1));
  } catch {
    return latin1;
  }
}

// What a set of files opens as: a song's three files, or a MIDI file or register log with an
// optional bank and patch map. Throws an Error whose message the page shows.
export function chooseFiles(files) {
  const byExtension = (list) => files.filter((f) => list.includes(extension(f.name)));
  const song = files.find((f) => extension(f.name) === 'sng');
  const banks = byExtension(BANK_EXTENSIONS);
  const patchMap = files.find((f) => extension(f.name) === 'pat');
  if (song) {
    // The song's own bank: the .ins of its base name, else the only one given.
    const base = baseName(song.name).toLowerCase();
    const ins = files.filter((f) => extension(f.name) === 'ins');
    const bank = ins.find((f) => baseName(f.name).toLowerCase() === base) || (ins.length === 1 ? ins[0] : null);
    return { kind: 'song', song, bank, patchMap };
  }
  const playable = byExtension([...MIDI_EXTENSIONS, ...LOG_EXTENSIONS]);
  if (playable.length) return { kind: 'memory', input: playable[0], bank: banks[0] || null, patchMap };
  if (files.length === 0) throw new Error('no file given');
  return { kind: 'memory', input: files[0], bank: banks[0] || null, patchMap };
}

export class Engine {
  constructor(module) {
    this.m = module;
    this.player = 0;
    this.pcm = 0;
    this.pcmFrames = 0;
    this.floatBuffer = 0;
    this.floatFrames = 0;
    this.voiceBuffer = module._malloc(5 * 4);
    // Where the calls that may swap to the song's program put their results (see module.cpp).
    this.result = module._malloc(8);
  }

  static async create(wasmModule) {
    return new Engine(await instantiate(wasmModule));
  }

  copyIn(bytes) {
    if (!bytes) return 0;
    const at = this.m._malloc(Math.max(1, bytes.length));
    this.m.HEAPU8.set(bytes, at);
    return at;
  }

  string(ptr) {
    if (!ptr) return null;
    const heap = this.m.HEAPU8;
    let end = ptr;
    while (heap[end]) ++end;
    return decodeUtf8(heap.subarray(ptr, end));
  }

  // options: {loops, fade, gain, tempo, entry, mute: [voices], solo: [voices], imfRate, maxSeconds}.
  // Files: [{name, bytes}], as chooseFiles takes them. The player open before is freed first:
  // an instance plays one at a time.
  open(files, options = {}) {
    this.close();
    const chosen = chooseFiles(files);
    const m = this.m;
    const kept = [];
    const hold = (bytes) => {
      const at = this.copyIn(bytes);
      if (at) kept.push(at);
      return at;
    };
    const mask = (voices) => (voices || []).reduce((bits, v) => bits | (1 << (v - 1)), 0);
    const bank = chosen.kind === 'memory' ? chosen.bank : null;
    const bankData = bank ? hold(bank.bytes) : 0;
    const patchesData = chosen.kind === 'memory' && chosen.patchMap ? hold(chosen.patchMap.bytes) : 0;
    const config = m._web_config(
      CHIP_RATE,
      options.loops ?? 0,
      options.fade ?? -1,
      options.gain ?? 0,
      options.tempo ?? 100,
      options.entry ?? 1,
      bankData,
      bank ? bank.bytes.length : 0,
      patchesData,
      patchesData ? chosen.patchMap.bytes.length : 0,
      mask(options.mute),
      mask(options.solo),
      options.imfRate ?? 0,
      options.maxSeconds ?? 3600,
    );
    const errorSize = 1024;
    const error = m._malloc(errorSize);
    m.HEAPU8[error] = 0;
    let player;
    if (chosen.kind === 'song') {
      const { song, bank: ins, patchMap: pat } = chosen;
      const sng = hold(song.bytes);
      const insAt = ins ? hold(ins.bytes) : 0;
      const patAt = pat ? hold(pat.bytes) : 0;
      m._web_open_song(sng, song.bytes.length, insAt, ins ? ins.bytes.length : 0, patAt,
        pat ? pat.bytes.length : 0, config, error, errorSize, this.result);
    } else {
      const input = chosen.input;
      const nameAt = hold(encodeUtf8(input.name));
      const data = hold(input.bytes);
      m._web_open_memory(nameAt, data, input.bytes.length, config, error, errorSize, this.result);
    }
    player = this.resultValue();
    const message = this.string(error);
    m._free(error);
    // The player keeps what it needs of its inputs.
    for (const at of kept) m._free(at);
    if (!player) throw new Error(message || 'cannot open the input');
    this.player = player;
    this.voiceCount = m._orb_player_voice_count(player);
    return this.info();
  }

  close() {
    if (this.player) this.m._orb_player_free(this.player);
    this.player = 0;
    this.voiceCount = 0;
  }

  resultValue() {
    return this.m.HEAP32[this.result >> 2];
  }

  info() {
    const m = this.m;
    const p = this.player;
    const entries = [];
    const count = m._orb_player_entry_count(p);
    for (let e = 1; e <= count; ++e) entries.push({ number: e, name: this.string(m._orb_player_entry_name(p, e)) || '' });
    const warnings = [];
    const warningCount = m._orb_player_warning_count(p);
    for (let w = 0; w < warningCount; ++w) warnings.push(this.string(m._orb_player_warning(p, w)));
    return {
      title: this.string(m._orb_player_title(p)),
      kind: this.string(m._orb_player_kind(p)),
      seconds: m._orb_player_length(p),
      voices: this.voiceCount,
      entries,
      warnings,
    };
  }

  // The next frames as interleaved stereo 16-bit samples: a view of the module's memory, valid
  // until the next call.
  render(frames) {
    if (frames > this.pcmFrames) {
      if (this.pcm) this.m._free(this.pcm);
      this.pcm = this.m._malloc(frames * 4);
      this.pcmFrames = frames;
    }
    this.m._web_render(this.player, this.pcm, frames, this.result);
    const made = this.resultValue();
    return new Int16Array(this.m.HEAP16.buffer, this.pcm, made * 2);
  }

  // The same as floats, full scale 1.0.
  renderFloat(frames) {
    if (frames > this.floatFrames) {
      if (this.floatBuffer) this.m._free(this.floatBuffer);
      this.floatBuffer = this.m._malloc(frames * 8);
      this.floatFrames = frames;
    }
    this.m._web_render_float(this.player, this.floatBuffer, frames, this.result);
    const made = this.resultValue();
    return new Float32Array(this.m.HEAPF32.buffer, this.floatBuffer, made * 2);
  }

  position() {
    return this.m._orb_player_position(this.player);
  }

  length() {
    return this.m._orb_player_length(this.player);
  }

  entry() {
    return this.m._orb_player_entry(this.player);
  }

  seekEntry(entry) {
    this.m._web_seek_entry(this.player, entry, this.result);
    return this.resultValue() === 0;
  }

  seek(seconds) {
    this.m._web_seek(this.player, seconds, this.result);
    return this.resultValue() === 0;
  }

  setMute(mask) {
    this.m._orb_player_set_mute(this.player, mask);
  }

  setSolo(mask) {
    this.m._orb_player_set_solo(this.player, mask);
  }

  // Raises each voice's entry of `peaks` (a number per voice) to its level in the latest render.
  raisePeaks(peaks) {
    const at = this.voiceBuffer >> 2;
    for (let v = 1; v <= this.voiceCount; ++v) {
      this.m._web_voice(this.player, v, this.voiceBuffer);
      const level = this.m.HEAP32[at + 4] / 1e6;
      if (level > peaks[v - 1]) peaks[v - 1] = level;
    }
  }

  voices() {
    const list = [];
    const at = this.voiceBuffer >> 2;
    for (let v = 1; v <= this.voiceCount; ++v) {
      this.m._web_voice(this.player, v, this.voiceBuffer);
      const h = this.m.HEAP32;
      list.push({ channel: h[at], program: h[at + 1], note: h[at + 2], keyed: h[at + 3] !== 0, level: h[at + 4] / 1e6 });
    }
    return list;
  }
}
