// The benchmark's side in the page (added as a module script): a probe after the page's volume
// sees every quantum that goes to the speakers, and each measurement finds in those samples the
// first frame where a call took effect, told apart from what would have played without it by
// renders of the same song on instances of their own. A frame's time is when the context says
// it leaves for the device (getOutputTimestamp), so the figures include the output's latency.
import { CHIP_RATE, Engine } from './engine.js';

const PROBE = `
class BenchProbe extends AudioWorkletProcessor {
  constructor() {
    super();
    this.on = true;
    this.batch = [];
    this.port.onmessage = (e) => { this.on = e.data.on; };
  }
  process(inputs, outputs) {
    const input = inputs[0];
    const out = outputs[0];
    const frames = out[0].length;
    for (let c = 0; c < out.length; ++c) {
      if (input[c]) out[c].set(input[c]); else out[c].fill(0);
    }
    if (this.on) {
      this.batch.push({ frame: currentFrame, left: out[0].slice(), right: out[1].slice() });
      if (this.batch.length >= 8) {
        this.port.postMessage(this.batch);
        this.batch = [];
      }
    }
    return true;
  }
}
registerProcessor('bench-probe', BenchProbe);
`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const o = window.orbelle;

async function demoFiles() {
  return Promise.all(['demo.sng', 'demo.ins', 'demo.pat'].map(async (name) => {
    const response = await fetch(`demo/${name}`);
    return { name, bytes: new Uint8Array(await response.arrayBuffer()) };
  }));
}

// The first `seconds` of a run with `options`, as floats the way the worklet hands them on.
async function reference(files, options, seconds) {
  const engine = await Engine.create(o.wasmModule);
  engine.open(files, options);
  const frames = Math.round(seconds * CHIP_RATE);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  let at = 0;
  while (at < frames) {
    const made = engine.render(Math.min(4096, frames - at));
    if (made.length === 0) break;
    for (let i = 0; i < made.length / 2; ++i) {
      left[at + i] = made[2 * i] / 32768;
      right[at + i] = made[2 * i + 1] / 32768;
    }
    at += made.length / 2;
  }
  return { left, right, frames: at };
}

const firstSound = (ref) => {
  for (let i = 0; i < ref.frames; ++i) if (ref.left[i] !== 0 || ref.right[i] !== 0) return i;
  return -1;
};

// Every quantum the probe sees, by context frame.
class Capture {
  constructor(node) {
    this.node = node;
    this.left = new Float32Array(CHIP_RATE * 120);
    this.right = new Float32Array(CHIP_RATE * 120);
    this.first = -1;  // context frame of left[0]
    this.end = 0;     // context frame after the last one seen
    node.port.onmessage = (event) => {
      for (const block of event.data) {
        if (this.first < 0) this.first = block.frame;
        const at = block.frame - this.first;
        if (at + block.left.length > this.left.length) continue;
        this.left.set(block.left, at);
        this.right.set(block.right, at);
        this.end = block.frame + block.left.length;
      }
    };
  }

  sample(frame) {
    const at = frame - this.first;
    return [this.left[at], this.right[at]];
  }

  async until(frame) {
    while (this.end < frame) await sleep(10);
  }

  stop() {
    this.node.port.postMessage({ on: false });
  }
}

// performance.now() of a context frame's leaving for the device.
function clock(context) {
  const stamp = context.getOutputTimestamp();
  return (frame) => stamp.performanceTime + (frame / context.sampleRate - stamp.contextTime) * 1000;
}

// The context frame playing now, about: what the probe saw last.
const now = (capture) => capture.end;

async function setUp() {
  const files = await demoFiles();
  await o.open(files, {});
  const context = o.context;
  await context.audioWorklet.addModule(URL.createObjectURL(new Blob([PROBE], { type: 'text/javascript' })));
  const probe = new AudioWorkletNode(context, 'bench-probe', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2] });
  o.gain.disconnect();
  o.gain.connect(probe).connect(context.destination);
  // The volume at exactly 1, so that the output is the render's samples.
  o.gain.gain.cancelScheduledValues(0);
  o.gain.gain.value = 1;
  const capture = new Capture(probe);
  while (capture.first < 0) await sleep(10);
  return { files, context, capture };
}

// From play() to the first frame with sound, and where the live output is in the reference.
async function measurePlay({ files, context, capture }) {
  const ref = await reference(files, {}, 30);
  const songSilence = firstSound(ref);
  await sleep(200);
  const from = now(capture);
  const called = performance.now();
  await o.play();
  let heard = -1;
  for (let frame = from; heard < 0; ++frame) {
    await capture.until(frame + 1);
    const [l, r] = capture.sample(frame);
    if (l !== 0 || r !== 0) heard = frame;
  }
  const offset = heard - songSilence;  // context frame of the reference's frame 0
  // The live output is the render's samples.
  await capture.until(heard + CHIP_RATE);
  let equal = true;
  for (let frame = heard; frame < heard + CHIP_RATE; ++frame) {
    const [l, r] = capture.sample(frame);
    if (l !== ref.left[frame - offset] || r !== ref.right[frame - offset]) equal = false;
  }
  return {
    ms: clock(context)(heard) - called,
    songSilenceMs: (songSilence / CHIP_RATE) * 1000,
    equal,
    ref,
    offset,
  };
}

// The first frame from `from` on where the output leaves the reference (aligned by `offset`).
async function firstDeparture(capture, ref, offset, from, limitFrames) {
  for (let frame = from; frame < from + limitFrames; ++frame) {
    await capture.until(frame + 1);
    const [l, r] = capture.sample(frame);
    const at = frame - offset;
    if (at >= ref.frames) return -1;
    if (l !== ref.left[at] || r !== ref.right[at]) return frame;
  }
  return -1;
}

// A call whose effect is that the output leaves what would have played: mute, solo, volume.
async function measureDeparture(setup, ref, offset, call, undo) {
  const { context, capture } = setup;
  const from = now(capture);
  const called = performance.now();
  call();
  // Only a departure from an output that was the reference's up to the call counts.
  const aligned = (await firstDeparture(capture, ref, offset, from - 2048, 2048)) < 0;
  const departed = await firstDeparture(capture, ref, offset, from, CHIP_RATE);
  const ms = departed < 0 || !aligned ? NaN : clock(context)(departed) - called;
  await undo();
  return ms;
}

// Seeks to `entry` and finds where the run of that entry starts in the output.
async function measureSeek({ files, context, capture }, entry) {
  const ref = await reference(files, { entry }, 10);
  const sound = firstSound(ref);
  const from = now(capture);
  const called = performance.now();
  o.seekEntry(entry);
  const span = 256;
  // The new run starts on a quantum: its first sound is then where the reference's is.
  for (let start = from - 128; start < from + CHIP_RATE; start += 128) {
    await capture.until(start + sound + span);
    let equal = true;
    for (let i = 0; i < span && equal; ++i) {
      const [l, r] = capture.sample(start + sound + i);
      if (l !== ref.left[sound + i] || r !== ref.right[sound + i]) equal = false;
    }
    if (equal) return { ms: clock(context)(start) - called, sound: clock(context)(start + sound) - called, ref, offset: start };
  }
  return { ms: NaN, sound: NaN, ref, offset: 0 };
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
// Runs whose output could not be told apart (NaN) are counted apart.
const summary = (all) => {
  const list = all.filter((v) => !Number.isNaN(v));
  return { median: median(list), max: Math.max(...list), runs: list.length, unclear: all.length - list.length };
};

window.bench = {
  async latencies(repeats) {
    await o.ready;
    const setup = await setUp();
    const { context, capture } = setup;
    const play = await measurePlay(setup);
    let { ref, offset } = play;
    const mute = [], unmute = [], solo = [], volume = [], seek = [], seekSound = [];
    const entries = o.info.entries.length;
    // A mute or solo leaves the output's DC filter where the reference's is not, so each is
    // measured on an output the reference still matches: after a seek, or the play itself.
    const muteAndUnmute = () => measureDeparture(setup, ref, offset, () => o.setMute([1, 2, 3, 4, 5, 6, 7, 8, 9]), async () => {
      // Once the output is silent, letting the voices go sounds again.
      for (let frame = now(capture), zeros = 0; zeros < 128; ++frame) {
        await capture.until(frame + 1);
        const [l, r] = capture.sample(frame);
        zeros = l === 0 && r === 0 ? zeros + 1 : 0;
      }
      const from = now(capture);
      const called = performance.now();
      o.setMute([]);
      for (let frame = from; ; ++frame) {
        await capture.until(frame + 1);
        const [l, r] = capture.sample(frame);
        if (l !== 0 || r !== 0) {
          unmute.push(clock(context)(frame) - called);
          break;
        }
      }
    });
    const seekTo = async (entry) => {
      const sought = await measureSeek(setup, entry);
      seek.push(sought.ms);
      seekSound.push(sought.sound);
      ref = sought.ref;
      offset = sought.offset;
      await sleep(300);
    };
    for (let r = 0; r < repeats; ++r) {
      await sleep(300);
      // The volume after the player: its samples stay the reference's once it is back at 1.
      volume.push(await measureDeparture(setup, ref, offset, () => o.setVolume(0.5), async () => {
        await sleep(100);
        o.gain.gain.cancelScheduledValues(0);
        o.gain.gain.value = 1;
        await sleep(100);
      }));
      await sleep(300);
      mute.push(await muteAndUnmute());
      // A seek to another entry; the output from there on is that entry's run.
      await seekTo(((o.state().entry || 1) % entries) + 1);
      // Solo the voice that is loudest now.
      const voices = o.state().voices;
      const loud = voices.reduce((best, v, i) => (v.level > voices[best].level ? i : best), 0) + 1;
      solo.push(await measureDeparture(setup, ref, offset, () => o.setSolo([loud]), async () => {
        o.setSolo([]);
        await sleep(200);
      }));
      // Back to the start, so that the reference matches what plays next.
      await seekTo(1);
    }
    capture.stop();
    o.pause();
    return {
      playMs: play.ms,
      songSilenceMs: play.songSilenceMs,
      liveEqualsRender: play.equal,
      baseLatencyMs: context.baseLatency * 1000,
      outputLatencyMs: (context.outputLatency || 0) * 1000,
      mute: summary(mute),
      unmute: summary(unmute),
      solo: summary(solo),
      seek: summary(seek),
      seekFirstSound: summary(seekSound),
      volume: summary(volume),
    };
  },
};
