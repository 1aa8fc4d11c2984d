// The sound: the player renders in the audio worklet itself, each quantum as the context asks
// for it, at the chip's rate (the context runs at it; the browser converts for the device). The
// page sends the compiled module and what to play; the worklet sends back where it is.
import { Engine } from './engine.js';

// About 60 reports a second: the channel view's frame rate.
const REPORT_FRAMES = 800;

class OrbelleProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.wasmModule = null;
    this.engine = null;
    this.from = 1;
    this.playing = false;
    this.ended = false;
    this.sinceReport = 0;
    this.peaks = new Float64Array(0);
    this.outputPeak = 0;
    // In the order sent: a play that comes while an open instantiates waits for it.
    this.queue = Promise.resolve();
    this.port.onmessage = (event) => {
      this.queue = this.queue.then(() => this.receive(event.data));
    };
  }

  async receive(message) {
    switch (message.type) {
      case 'module':
        this.wasmModule = message.module;
        break;
      case 'open':
        await this.open(message);
        break;
      case 'play':
        this.playing = this.engine !== null && !this.ended;
        this.report();
        break;
      case 'pause':
        this.playing = false;
        this.report();
        break;
      case 'mute':
        if (this.engine) this.engine.setMute(message.mask);
        break;
      case 'solo':
        if (this.engine) this.engine.setSolo(message.mask);
        break;
      case 'seekEntry':
        // The library starts its run again from the entry, in this instance.
        if (this.engine && this.engine.seekEntry(message.entry)) {
          this.from = message.entry;
          this.ended = false;
          this.report();
        }
        break;
    }
  }

  async open(message) {
    // A new player plays on the instance of the one before.
    const engine = this.engine || (await Engine.create(this.wasmModule));
    this.engine = null;
    this.playing = false;
    try {
      const info = engine.open(message.files, message.options);
      this.engine = engine;
      this.peaks = new Float64Array(info.voices);
      this.from = message.options.entry || 1;
      this.ended = false;
      if (message.id) this.port.postMessage({ type: 'opened', id: message.id, info });
      this.report();
    } catch (failure) {
      this.port.postMessage({ type: 'error', id: message.id, message: String(failure.message || failure) });
    }
  }

  report() {
    const engine = this.engine;
    const voices = engine ? engine.voices() : [];
    voices.forEach((voice, v) => {
      voice.level = Math.max(voice.level, this.peaks[v]);
    });
    this.peaks.fill(0);
    this.sinceReport = 0;
    const output = this.outputPeak;
    this.port.postMessage({
      type: 'state',
      playing: this.playing,
      ended: this.ended,
      position: engine ? engine.position() : 0,
      entry: engine ? engine.entry() : 0,
      from: this.from,  // the entry the run started at: the position counts from there
      voices,
      output,
    });
    this.outputPeak = 0;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const frames = left.length;
    if (!this.playing) {
      left.fill(0);
      if (right) right.fill(0);
      return true;
    }
    const stereo = this.engine.renderFloat(frames);
    const made = stereo.length / 2;
    let peak = this.outputPeak;
    for (let i = 0; i < made; ++i) {
      left[i] = stereo[2 * i];
      if (right) right[i] = stereo[2 * i + 1];
      peak = Math.max(peak, Math.abs(stereo[2 * i]), Math.abs(stereo[2 * i + 1]));
    }
    this.outputPeak = peak;
    left.fill(0, made);
    if (right) right.fill(0, made);
    // Each render's peaks last until the next; the view gets the highest since its last report.
    this.engine.raisePeaks(this.peaks);
    if (made < frames) {
      this.ended = true;
      this.playing = false;
      this.report();
      return true;
    }
    this.sinceReport += frames;
    if (this.sinceReport >= REPORT_FRAMES) this.report();
    return true;
  }
}

registerProcessor('orbelle', OrbelleProcessor);
