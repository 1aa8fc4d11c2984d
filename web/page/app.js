// The page over window.orbelle: opening files, the controls and keys of orbtool play, the
// channel view, the song list and the piano roll.
import { orbelle, wavFile } from './orbelle.js';
import { CHIP_RATE } from './engine.js';

const $ = (id) => document.getElementById(id);

const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
const PERCUSSION_CHANNEL = 10;
const TEMPO_STEP = 5;

const view = {
  files: [],         // what was chosen since the last song opened, for a song's files one after another
  muted: new Set(),  // voices from 1
  voices: [],        // the open player's voices: 1-9, or 1-18 for a YMF262 log
  gainDb: 0,
  scan: null,
  soloPrefix: false,
  cells: [],         // the channel view's cells, per voice, and the level each shows
};

function noteName(note) {
  return NOTE_NAMES[note % 12] + (Math.floor(note / 12) - 1);
}

function timeText(seconds) {
  if (!(seconds >= 0)) return '–';
  const tenths = Math.floor(seconds * 10);
  return `${Math.floor(tenths / 600)}:${String(Math.floor(tenths / 10) % 60).padStart(2, '0')}.${tenths % 10}`;
}

function say(text) {
  $('message').textContent = text;
}

function note(text) {
  $('notes').textContent = text;
}

// ---- Opening ----

async function readFiles(fileList) {
  return Promise.all([...fileList].map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
}

const extensionOf = (name) => name.slice(name.lastIndexOf('.') + 1).toLowerCase();
const PLAYABLE = ['sng', 'mid', 'midi', 'smf', 'vgm', 'vgz', 'dro', 'imf', 'wlf'];

// Files chosen together or one after another: a later choice adds to the earlier ones (a song's
// .ins after its .sng), and a new playable file starts afresh with what came with it.
async function take(files) {
  if (files.length === 0) return;
  const fresh = files.some((f) => PLAYABLE.includes(extensionOf(f.name)));
  const byName = new Map((fresh ? [] : view.files).map((f) => [f.name, f]));
  for (const f of files) byName.set(f.name, f);
  view.files = [...byName.values()];
  if (!view.files.some((f) => PLAYABLE.includes(extensionOf(f.name)))) {
    note(`${files.map((f) => f.name).join(', ')}: kept; now choose what plays with it.`);
    return;
  }
  await openFiles(view.files);
}

function options() {
  const muted = [...view.muted];
  return {
    loops: Number($('loops').value) || 1,
    fade: Number($('fade').value) || 0,
    tempo: Number($('tempo').value) || 100,
    mute: muted,
  };
}

async function openFiles(files) {
  say('');
  try {
    await orbelle.open(files, options());
    await orbelle.play();
  } catch (failure) {
    say(failure.message);
  }
}

async function openDemo() {
  const names = ['demo.sng', 'demo.ins', 'demo.pat'];
  const files = await Promise.all(names.map(async (name) => {
    const response = await fetch(new URL(`demo/${name}`, import.meta.url));
    return { name, bytes: new Uint8Array(await response.arrayBuffer()) };
  }));
  view.files = files;
  await openFiles(files);
}

// ---- What is open ----

function showOpened(info) {
  $('now').hidden = false;
  $('title').textContent = info.title;
  $('kind').textContent = info.kind;
  $('total').textContent = timeText(info.seconds);
  note(info.warnings.join(' '));
  const list = $('entries');
  list.replaceChildren(...info.entries.map((entry) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = entry.name || `entry ${entry.number}`;
    button.addEventListener('click', () => orbelle.seekEntry(entry.number));
    item.append(button);
    item.dataset.entry = entry.number;
    return item;
  }));
  list.parentElement.hidden = info.entries.length === 0;
  view.shownEntry = null;
  buildVoiceRows(info.voices);
  startScan();
}

function buildVoiceRows(count) {
  const body = $('voices').tBodies[0];
  view.voices = Array.from({ length: count }, (_, i) => i + 1);
  view.cells = [];
  body.replaceChildren(...view.voices.map((v) => {
    const row = document.createElement('tr');
    row.innerHTML = `<th scope="row">${v}</th><td class="channel">-</td><td class="program">-</td>` +
      `<td class="note">-</td><td><div class="meter" role="meter" aria-label="voice ${v} level" ` +
      `aria-valuemin="0" aria-valuemax="1"><span></span></div></td>` +
      `<td><button type="button" class="mute" aria-pressed="false" aria-label="mute voice ${v}">M</button></td>` +
      `<td><button type="button" class="solo" aria-label="solo voice ${v}">S</button></td>`;
    row.querySelector('.mute').addEventListener('click', () => toggleMute(v));
    const meter = row.querySelector('.meter');
    view.cells[v - 1] = { channel: row.querySelector('.channel'), program: row.querySelector('.program'),
      note: row.querySelector('.note'), meter, bar: meter.firstChild, level: null };
    row.querySelector('.solo').addEventListener('click', () => solo(v));
    return row;
  }));
  showMutes();
}

function showMutes() {
  [...$('voices').tBodies[0].rows].forEach((row, i) => {
    const muted = view.muted.has(i + 1);
    row.classList.toggle('muted', muted);
    row.querySelector('.mute').setAttribute('aria-pressed', String(muted));
  });
}

function setMuted(voices) {
  view.muted = new Set(voices);
  orbelle.setMute([...view.muted]);
  showMutes();
}

function toggleMute(voice) {
  const muted = new Set(view.muted);
  if (muted.has(voice)) muted.delete(voice);
  else muted.add(voice);
  setMuted(muted);
}

function solo(voice) {
  // Soloing the voice that sounds alone lets them all sound again.
  const alone = view.muted.size === view.voices.length - 1 && !view.muted.has(voice);
  setMuted(alone ? [] : view.voices.filter((v) => v !== voice));
}

// Only what changed is written: a write costs a style pass even when the text is the same.
function put(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function showState(state) {
  put($('elapsed'), timeText(state.position));
  put($('entry'), String(state.entry || '–'));
  put($('play'), state.playing ? 'Pause' : 'Play');
  if (view.shownEntry !== state.entry) {
    view.shownEntry = state.entry;
    for (const item of $('entries').children) item.setAttribute('aria-current', String(Number(item.dataset.entry) === state.entry));
  }
  state.voices.forEach((voice, v) => {
    const cells = view.cells[v];
    if (!cells) return;
    const percussion = voice.channel === PERCUSSION_CHANNEL;
    put(cells.channel, String(voice.channel || '-'));
    put(cells.program, voice.channel ? (percussion ? 'drum' : String(voice.program)) : '-');
    put(cells.note, voice.note >= 0 ? noteName(voice.note) + (voice.keyed ? '*' : ' ') : '-');
    // In twentieths: finer steps show nothing more and cost a frame each.
    const level = (Math.round(Math.min(1, voice.level) * 20) / 20).toFixed(2);
    if (cells.level !== level) {
      cells.level = level;
      // A transform moves no layout.
      cells.bar.style.transform = `scaleX(${level})`;
      cells.meter.setAttribute('aria-valuenow', level);
    }
  });
}

// ---- The piano roll ----

async function startScan() {
  view.scan = null;
  const files = orbelle.files;
  await orbelle.scan((scan) => {
    if (orbelle.files !== files) return;
    view.scan = scan;
    if (scan.done && !(orbelle.info.seconds >= 0)) $('total').textContent = timeText(scan.seconds);
    for (const item of $('entries').children) {
      const start = scan.entryStarts[item.dataset.entry];
      if (start !== undefined) item.querySelector('button').title = `starts at ${timeText(start)}`;
    }
  });
}

function channelColour(channel) {
  return `hsl(${(channel * 137) % 360} 70% 60%)`;
}

// The notes are drawn when the scan or the width changes; the play position is a line over
// them that only moves.
function drawRoll() {
  const canvas = $('roll');
  const width = canvas.clientWidth;
  const scan = view.scan;
  const seconds = scan ? Math.max(orbelle.info.seconds > 0 ? orbelle.info.seconds : 0, scan.seconds, 1) : 1;
  if (canvas.width !== width || view.drawn !== scan || view.drawnSeconds !== seconds) {
    if (canvas.width !== width) canvas.width = width;
    view.drawn = scan;
    view.drawnSeconds = seconds;
    drawNotes(canvas, scan, seconds);
  }
  const x = Math.round((orbelle.state().position / seconds) * width);
  if (view.cursorX !== x) {
    view.cursorX = x;
    $('cursor').style.transform = `translateX(${x}px)`;
  }
}

function drawNotes(canvas, scan, seconds) {
  const width = canvas.width;
  const height = canvas.height;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  if (!scan || scan.notes.length === 0) return;
  const melodic = scan.notes.filter((n) => n.channel !== PERCUSSION_CHANNEL);
  const drums = scan.notes.filter((n) => n.channel === PERCUSSION_CHANNEL);
  const drumHeight = drums.length ? 40 : 0;
  let low = 127, high = 0;
  for (const n of melodic) {
    low = Math.min(low, n.note);
    high = Math.max(high, n.note);
  }
  const span = Math.max(12, high - low + 1);
  const row = (height - drumHeight) / span;
  const x = (t) => (t / seconds) * width;
  for (const n of melodic) {
    g.fillStyle = channelColour(n.channel);
    g.fillRect(x(n.start), (high - n.note) * row, Math.max(1, x(n.end) - x(n.start)), Math.max(1, row - 1));
  }
  for (const n of drums) {
    g.fillStyle = channelColour(n.channel);
    const y = height - drumHeight + ((n.note * 7) % drumHeight);
    g.fillRect(x(n.start), y, Math.max(1, x(n.end) - x(n.start)), 3);
  }
}

function frame() {
  if (orbelle.info) {
    // The roll reads its width before anything is written, so that no layout is forced.
    drawRoll();
    showState(orbelle.state());
  }
  requestAnimationFrame(frame);
}

// ---- Controls and keys ----

function togglePlay() {
  if (!orbelle.info) return;
  if (orbelle.state().playing) orbelle.pause();
  else orbelle.play();
}

function seekBy(entries) {
  const now = orbelle.state().entry || 1;
  const target = Math.max(1, Math.min(orbelle.info.entries.length, now + entries));
  if (orbelle.info.entries.length) orbelle.seekEntry(target);
}

function setGain(db) {
  view.gainDb = Math.max(-96, Math.min(48, db));
  $('volume').value = view.gainDb;
  $('volume-out').textContent = `${view.gainDb >= 0 ? '+' : ''}${view.gainDb} dB`;
  orbelle.setVolume(10 ** (view.gainDb / 20));
}

function setTempo(percent) {
  const tempo = Math.max(10, Math.min(1000, percent));
  $('tempo').value = tempo;
  orbelle.reopen({ tempo }).catch((failure) => say(failure.message));
}

function stop() {
  orbelle.stop().catch((failure) => say(failure.message));
}

async function saveWav() {
  const button = $('save');
  button.disabled = true;
  try {
    const pcm = await orbelle.render({ onProgress: (s) => note(`rendering: ${timeText(s)}`) });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(wavFile(pcm, CHIP_RATE));
    link.download = `${orbelle.info.title || 'orbelle'}.wav`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    note(`saved ${timeText(pcm.length / 2 / CHIP_RATE)} at ${CHIP_RATE} Hz`);
  } catch (failure) {
    say(failure.message);
  } finally {
    button.disabled = false;
  }
}

function toggleHelp() {
  const help = $('help');
  help.hidden = !help.hidden;
  $('help-button').setAttribute('aria-expanded', String(!help.hidden));
}

function onKey(event) {
  if (event.target.tagName === 'INPUT' && event.target.type !== 'range' && event.target.type !== 'file') return;
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const digit = /^Digit([0-9])$/.exec(event.code);
  const soloing = view.soloPrefix;
  view.soloPrefix = false;
  let handled = true;
  if (digit && orbelle.info) {
    const voice = Number(digit[1]);
    if (voice === 0) setMuted([]);
    else if (soloing || event.shiftKey) solo(voice);
    else toggleMute(voice);
  } else {
    switch (event.key) {
      case ' ': togglePlay(); break;
      case 'q': case 'Escape': if (orbelle.info) stop(); break;
      case 'ArrowLeft': if (orbelle.info) seekBy(-1); break;
      case 'ArrowRight': if (orbelle.info) seekBy(1); break;
      case 'ArrowUp': setGain(view.gainDb + 1); break;
      case 'ArrowDown': setGain(view.gainDb - 1); break;
      case '+': case '=': if (orbelle.info) setTempo(Number($('tempo').value) + TEMPO_STEP); break;
      case '-': if (orbelle.info) setTempo(Number($('tempo').value) - TEMPO_STEP); break;
      case 's': view.soloPrefix = true; break;
      case 'h': case '?': toggleHelp(); break;
      default: handled = false;
    }
  }
  if (handled) event.preventDefault();
}

function wire() {
  $('demo').addEventListener('click', () => openDemo().catch((failure) => say(failure.message)));
  $('files').addEventListener('change', async (event) => {
    await take(await readFiles(event.target.files));
    event.target.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    await take(await readFiles(event.dataTransfer.files));
  });
  $('play').addEventListener('click', togglePlay);
  $('previous').addEventListener('click', () => seekBy(-1));
  $('next').addEventListener('click', () => seekBy(1));
  $('volume').addEventListener('input', (event) => setGain(Number(event.target.value)));
  $('tempo').addEventListener('change', (event) => setTempo(Number(event.target.value)));
  for (const id of ['loops', 'fade']) {
    $(id).addEventListener('change', () => orbelle.reopen(options()).catch((failure) => say(failure.message)));
  }
  $('save').addEventListener('click', saveWav);
  // A file opened, or the same again with another tempo, loops or fade.
  orbelle.addEventListener('open', (event) => showOpened(event.detail));
  $('help-button').addEventListener('click', toggleHelp);
  document.addEventListener('keydown', onKey);
  orbelle.ready.catch((failure) => say(`cannot load the player: ${failure.message}`));
  requestAnimationFrame(frame);
}

wire();
