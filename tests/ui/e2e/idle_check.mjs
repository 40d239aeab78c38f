// The page at rest, with the browser's default motion: what chromium's processes use over
// ten seconds at a phone's width and a desktop's, first on a blank page (the browser's
// own floor), then on the main screen with the engine running, HTTP capture off and on,
// first in a namespace without a default route (no network), then with the route back.
// Usage: node idle_check.mjs <node_modules> <page address> <screenshot folder> <command that adds the route>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { actUntil, idleReading, openPage, pageState, run, screenshots, still, takesTouches, tapUntil } from './browser.mjs';

const [modules, address, shots, addRoute] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [], readings: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
const shot = screenshots(page, shots);
let framesReceived = 0;
// The head of each message the application sent, so a reading that was sent something
// says what it was.
const frameHeads = [];
page.on('websocket', (ws) => ws.on('framereceived', (frame) => {
  framesReceived++;
  frameHeads.push(`${new Date().toISOString().slice(11, 23)} ${String(frame.payload).slice(0, 240)}`);
}));
const reading = async (name, width) => {
  const r = await idleReading(page, () => framesReceived);
  return r.frames > 0 ? { name, width, ...r, sent: frameHeads.slice(-r.frames - 2) } : { name, width, ...r };
};
const widths = [[390, 844], [1280, 800]];
const exact = (t) => page.getByText(t, { exact: true }).first();
try {
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  // The same browser on a blank page, at both widths.
  await page.goto('about:blank');
  for (const [width, height] of widths) {
    await page.setViewportSize({ width, height });
    findings.readings.push(await reading('blank page', width));
  }
  await page.setViewportSize({ width: 390, height: 844 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(address);
  const toggle = page.locator('[data-cls="PLMSwitchPanel"] [data-cls="PLMUISwitch"]').first();
  await tapUntil(page, exact('Continue'), toggle, { wait: 45000 });
  await exact('Stopped').waitFor({ timeout: 20000 });
  await still(page);
  await tapUntil(page, toggle, exact('Running'), { wait: 90000, onItsWay: async () => false });
  step('engine running');

  // Each reading with the browser's default motion, at both widths.
  const measure = async (name) => {
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    for (const [width, height] of widths) {
      if (page.viewportSize().width !== width) {
        await page.setViewportSize({ width, height });
        await exact('Running').waitFor({ timeout: 60000 });
      }
      await still(page, 10000);
      await shot(`idle-${name.replace(/[ ,]+/g, '-')}-${width}`);
      findings.readings.push(await reading(name, width));
    }
    await page.setViewportSize({ width: 390, height: 844 });
    await exact('Running').waitFor({ timeout: 60000 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await still(page);
  };
  // HTTP capture switched from the circle button's long-press menu, its quick switch
  // "Debug"; the menu closes with Escape.
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  const analyzerShown = () => page.getByRole('button', { name: 'HTTP capture is on', exact: true }).isVisible();
  const switchCapture = async () => {
    // Held until the menu comes (a press made while the screen still moves is dropped).
    await actUntil(async () => {
      await takesTouches(page);
      await still(page);
      const box = await circle.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.waitForTimeout(1500);
      await page.mouse.up();
    }, exact('Outbound mode'), { wait: 8000, tries: 4 });
    await still(page);
    await tapUntil(page, page.getByRole('button', { name: 'Debug', exact: true }), exact('Outbound mode'),
      { onItsWay: async () => false, tries: 1 });
    await page.waitForTimeout(1000);
    await still(page);
    await page.keyboard.press('Escape');
    await exact('Outbound mode').waitFor({ state: 'detached', timeout: 20000 });
    await still(page);
  };

  // The engine started without a network path: the notice comes a few seconds after.
  await page.waitForFunction(() => [...document.querySelectorAll('[data-cls="PLMSwitchPanel"] .t')]
    .some((e) => e.textContent.trim() === 'No network'), null, { timeout: 60000, polling: 200 });
  await measure('no network, capture off');
  await switchCapture();
  findings.analyzerShownWhenOn = await analyzerShown();
  await measure('no network, capture on');
  step('no network measured');

  // The route back: the notice goes.
  findings.routeAdded = run(addRoute);
  findings.noticeGone = await page.waitForFunction(() => ![...document.querySelectorAll('[data-cls="PLMSwitchPanel"] .t')]
    .some((e) => e.textContent.trim() === 'No network' && e.checkVisibility()), null, { timeout: 60000, polling: 200 })
    .then(() => true, () => false);
  await measure('network, capture on');
  await switchCapture();
  await measure('network, capture off');
  step('network measured');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/idle-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
