// CPU per frame of canvas-confetti drawing emoji particles in headless Chromium.
// Usage: node confetti-frame-cost.mjs <particles> [seconds] [scalar]
// Prints: "browser particles=N frames=F fps=R cpu_ms_per_frame=C".
// The particles are launched from the centre with no gravity and a long life, so that all N stay
// on the 1920×1080 canvas, moving and turning, for the whole measurement.
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const particles = Number(process.argv[2] ?? 420);
const seconds = Number(process.argv[3] ?? 3);
// canvas-confetti's size factor of the emoji shapes.
const scalar = Number(process.argv[4] ?? 3);
const here = dirname(fileURLToPath(import.meta.url));
const clockTicks = 100; // USER_HZ on Linux

// utime + stime of a process and all its descendants, in seconds.
function treeCpuSeconds(root) {
  const children = new Map();
  const cpu = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ppid = Number(fields[1]);
    cpu.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / clockTicks);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    total += cpu.get(pid) ?? 0;
    stack.push(...(children.get(pid) ?? []));
  }
  return total;
}

const profile = mkdtempSync(join(tmpdir(), 'plimzet-chromium-'));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`],
  defaultViewport: { width: 1920, height: 1080, deviceScaleFactor: 1 },
});
try {
  const page = await browser.newPage();
  await page.setContent('<html><body style="margin:0;background:transparent">' +
    '<canvas id="c" width="1920" height="1080"></canvas></body></html>');
  await page.addScriptTag({ path: join(here, 'node_modules/canvas-confetti/dist/confetti.browser.js') });
  await page.evaluate((count, scalar) => {
    const fire = confetti.create(document.getElementById('c'), { resize: false, useWorker: false });
    const shape = confetti.shapeFromText({ text: '🎉', scalar });
    fire({ particleCount: count, shapes: [shape], scalar, spread: 360, startVelocity: 45, decay: 0.9,
           gravity: 0, ticks: 1e9, origin: { x: 0.5, y: 0.5 }, flat: false });
    window.plimzetFrames = 0;
    const tick = () => { window.plimzetFrames += 1; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  }, particles, scalar);

  const pid = browser.process().pid;
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const framesBefore = await page.evaluate(() => window.plimzetFrames);
  const cpuBefore = treeCpuSeconds(pid);
  const start = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const cpu = treeCpuSeconds(pid) - cpuBefore;
  const wall = (performance.now() - start) / 1000;
  const frames = (await page.evaluate(() => window.plimzetFrames)) - framesBefore;
  if (process.env.PLIMZET_BENCH_SHOT) await page.screenshot({ path: process.env.PLIMZET_BENCH_SHOT });
  console.log(`browser particles=${particles} frames=${frames} fps=${(frames / wall).toFixed(1)} ` +
              `cpu_ms_per_frame=${(cpu * 1000 / frames).toFixed(2)}`);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
