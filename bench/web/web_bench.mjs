// The page's live sound in headless Chromium, measured: from play() to the first sound, from a
// mute, solo, seek and volume call to its effect in the output, and the page's main-thread work
// while the demo plays. It reports figures and never fails on speed:
//   node bench/web/web_bench.mjs [REPEATS] [SECONDS]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from '../../web/test/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repeats = Number(process.argv[2] || 5);
const cpuSeconds = Number(process.argv[3] || 10);
const inPage = fs.readFileSync(path.join(here, 'in_page.js'), 'utf8');

const server = await serve();
const browser = await launch();

async function freshPage() {
  const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(server.url);
  await page.evaluate(() => window.orbelle.ready);
  return page;
}

const ms = (value) => `${value.toFixed(1)} ms`;
const line = (name, s) => console.log(`${name.padEnd(26)} median ${ms(s.median).padStart(9)}   max ${ms(s.max).padStart(9)}   (${s.runs} runs${s.unclear ? `, ${s.unclear} not told apart` : ''})`);

// The main thread's busy time from the DevTools protocol's Performance domain: TaskDuration is
// every task the renderer's main thread ran (script, style, layout, paint, messages).
async function mainThreadShare(page, seconds) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const metric = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const get = (name) => metrics.find((m) => m.name === name).value;
    return { task: get('TaskDuration'), script: get('ScriptDuration'), layout: get('LayoutDuration') + get('RecalcStyleDuration') };
  };
  const before = await metric();
  const started = Date.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const after = await metric();
  const wall = (Date.now() - started) / 1000;
  const share = (key) => (100 * (after[key] - before[key])) / wall;
  return { task: share('task'), script: share('script'), layout: share('layout'), wall };
}

try {
  // Latencies, on a page whose output goes through the benchmark's probe.
  const page = await freshPage();
  await page.addScriptTag({ type: 'module', content: inPage });
  await page.waitForFunction(() => window.bench);
  const r = await page.evaluate((n) => window.bench.latencies(n), repeats);
  await page.close();
  console.log(`output latency reported    base ${ms(r.baseLatencyMs)}, device ${ms(r.outputLatencyMs)} (times below are when a frame leaves for the device)`);
  console.log(`play() to the first sound  ${ms(r.playMs)}  (of which the song's own silence at its start ${ms(r.songSilenceMs)}); live output equals the render: ${r.liveEqualsRender}`);
  line('mute (all voices)', r.mute);
  line('unmute', r.unmute);
  line('solo', r.solo);
  line('seek by entry', r.seek);
  line('seek to the entry\'s sound', r.seekFirstSound);
  line('volume', r.volume);

  // The page as a listener uses it: the demo's button, the view and the piano roll drawn.
  const listener = await freshPage();
  const clicked = await listener.evaluate(() => performance.now());
  await listener.click('#demo');
  await listener.waitForFunction(() => window.orbelle.state().playing && window.orbelle.state().output > 0);
  const sounding = await listener.evaluate(() => performance.now());
  console.log(`demo button to sound       ${ms(sounding - clicked)}  (fetching, checking and opening the demo, the worklet's instance; seen by the page's own report)`);
  // The piano roll's scan runs on the main thread once after opening; measured after it.
  await listener.waitForFunction(() => window.orbelle.timeline && window.orbelle.timeline.done, null, { timeout: 60000 });
  const share = await mainThreadShare(listener, cpuSeconds);
  console.log(`main thread while playing  ${share.task.toFixed(2)} % of a core (script ${share.script.toFixed(2)} %, style and layout ${share.layout.toFixed(2)} %) over ${share.wall.toFixed(1)} s, from the DevTools Performance domain's TaskDuration`);
  await listener.close();
} finally {
  await browser.close();
  server.stop();
}
