// Drives pellumo's page in Debian's chromium through the main screen's panel strip and
// its log panel: the tiles at a phone's width in each size of the strip (full, compact,
// single line, chosen in the dashboard settings), a swipe over the strip that stays a
// swipe while the renderer is slow to draw the frame after its first move, a long press
// on the Log tile opening the log files, and the log panel showing a line written to
// the log after it opened once its text is pulled up past the end. The menu's link button: the unlink picture,
// then, once a profile of the Profiles folder naming a picture is added from its menu,
// that picture, also beside the profile in the history. Then the strip and the log
// panel at a desktop's width. Screenshots of each are kept.
// Usage: node tiles_check.mjs <node_modules> <page address> <screenshot folder> <log file>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { appendFileSync, mkdirSync } from 'node:fs';
import {
  drawingOf, openPage, pageState, revealInStrip, screenshots, scrollUntilShown, settled, still, swipe, tap, tapUntil,
  typeInto,
} from './browser.mjs';

const [modules, address, shots, logFile] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const shot = screenshots(page, shots);
  const tiles = page.locator('[data-cls="PLMDataPanelCollectionViewCell"]');
  const tile = (name) => tiles.filter({ hasText: name }).first();
  const logView = page.locator('[data-cls="PLMDelayScrollTextView"]').first();
  const logText = () => logView.innerText().catch(() => '');
  // The tiles' boxes, left to right, as the page draws them.
  const tileBoxes = () => tiles.evaluateAll((all) => all
    .map((t) => t.getBoundingClientRect())
    .filter((r) => r.height > 0)
    .sort((a, b) => a.left - b.left)
    .map((r) => ({ w: Math.round(r.width), h: Math.round(r.height) })));
  // The strip's size from the dashboard settings of the menu, saved.
  const chooseSize = async (name) => {
    const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
    await tapUntil(page, circle, exact('Menu'));
    await scrollUntilShown(page, exact('Tool bar'));
    await tapUntil(page, exact('Tool bar'), exact('Interface size'));
    await tapUntil(page, exact('Interface size'), exact(name));
    await tapUntil(page, exact(name), exact('Order'), { onItsWay: async () => false });
    await settled(page);
    const save = page.getByRole('button', { name: 'Save', exact: true }).last();
    await tapUntil(page, save, exact('Order'), { state: 'hidden', wait: 20000 });
    await page.keyboard.press('Escape');
    await exact('Menu').waitFor({ state: 'hidden', timeout: 30000 });
    await page.waitForTimeout(1200);
    await still(page);
  };
  // A quick stroke up the log's text, ending past its end.
  const pullUp = async () => {
    const box = await logView.boundingBox();
    const x = box.x + box.width / 2;
    const from = box.y + box.height - 140, to = box.y + 160;
    await page.mouse.move(x, from);
    await page.mouse.down();
    for (let k = 1; k <= 6; k++) await page.mouse.move(x, from + ((to - from) * k) / 6);
    await page.mouse.up();
  };

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  await tapUntil(page, exact('Continue'), exact('Stopped'), { wait: 45000 });
  await still(page);
  findings.fullTiles = await tileBoxes();
  await shot('tiles-full');
  step('full tiles');

  // A swipe over the strip while the renderer is slow to draw the frame after the first
  // move (as when a big move of a screen is drawn): the strip scrolls, and no tile's long
  // press opens its screen. The slow frame is asked for before the page's own handlers
  // hear that move.
  const screensShown = () => page.evaluate(() => [...document.querySelectorAll('[data-vc]')]
    .filter((e) => e.getClientRects().length).map((e) => e.dataset.vc).sort().join(' '));
  const width = page.viewportSize().width;
  const pressed = await tiles.evaluateAll((all, width) => {
    const r = all.map((t) => ({ id: t.dataset.id, r: t.getBoundingClientRect() }))
      .filter((t) => t.r.height > 0 && t.r.left >= 0 && t.r.right <= width).sort((a, b) => b.r.left - a.r.left)[0];
    return r && { id: r.id, x: r.r.left + r.r.width / 2, y: r.r.top + r.r.height / 2, left: r.r.left };
  }, width);
  if (!pressed) throw new Error('no tile lies whole within the page');
  const before = await screensShown();
  await page.evaluate(() => {
    let armed = false;
    addEventListener('pointerdown', () => { armed = true; }, { capture: true, once: true });
    const slow = () => {
      if (!armed) return;
      armed = false;
      removeEventListener('pointermove', slow, { capture: true });
      requestAnimationFrame(() => {
        for (const until = performance.now() + 900; performance.now() < until;);
      });
    };
    addEventListener('pointermove', slow, { capture: true });
  });
  await swipe(page, pressed.x, pressed.x - width * 0.6, pressed.y);
  await page.waitForTimeout(1500);
  await still(page);
  const after = await screensShown();
  const moved = pressed.left - (await page.locator(`#screen [data-id="${pressed.id}"]`)
    .evaluate((t) => t.getBoundingClientRect().left));
  findings.slowFrameSwipe = { moved, screensBefore: before, screensAfter: after };
  await shot('tiles-slow-frame-swipe');
  if (after !== before) throw new Error(`the swipe was taken as a long press: it opened ${after} over ${before}`);
  if (moved < width * 0.25) throw new Error(`the strip moved ${moved} points under the swipe`);
  step('a swipe over a slow frame scrolls the strip');

  // The log panel: the file as it stood, then a line written after it opened, shown once
  // pulled.
  await revealInStrip(page, tile('Log'));
  await tapUntil(page, tile('Log'), logView);
  await logView.getByText('line 40', { exact: false }).first().waitFor({ timeout: 20000 });
  appendFileSync(logFile, '[PLMTCPPath] written after the panel opened\n');
  await page.waitForTimeout(1500);
  findings.shownBeforePull = (await logText()).includes('written after the panel opened');
  await shot('tiles-log-before-pull');
  for (let attempt = 0; attempt < 3 && !(await logText()).includes('written after the panel opened'); attempt++) {
    await pullUp();
    await page.waitForTimeout(1500);
  }
  if (!(await logText()).includes('written after the panel opened')) throw new Error('the pulled log does not show the new line');
  await still(page);
  await shot('tiles-log-after-pull');
  step('log pulled');

  // A long press on the Log tile opens the log files.
  const logs = page.locator('[data-vc="PLMLogSelectionViewController"]').first();
  const box = await tile('Log').boundingBox();
  for (let attempt = 0; attempt < 3 && !(await logs.isVisible().catch(() => false)); attempt++) {
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(600);
    await page.mouse.up();
    await logs.waitFor({ timeout: 5000 }).catch(() => {});
  }
  await logs.waitFor({ timeout: 5000 });
  await shot('tiles-long-press-log-files');
  // Escape pressed while the sheet still slides in can land before it takes the keyboard.
  await still(page);
  for (let attempt = 0; attempt < 3 && (await logs.count()) > 0; attempt++) {
    await page.keyboard.press('Escape');
    await logs.waitFor({ state: 'detached', timeout: 5000 }).catch(() => {});
  }
  await logs.waitFor({ state: 'detached', timeout: 10000 });
  step('long press opens the log files');

  await chooseSize('Compact');
  findings.compactTiles = await tileBoxes();
  await shot('tiles-compact');
  step('compact tiles');
  await chooseSize('Single line');
  findings.lineTiles = await tileBoxes();
  await shot('tiles-single-line');
  step('single line tiles');
  await chooseSize('Full');

  // The menu's link button: nothing linked, then the profile added from its menu.
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  const link = page.locator('[aria-label="Profile"]:visible').last();
  // What the button draws: a picture of the application's (a number), artwork or a symbol.
  const linkDrawing = () => drawingOf(link);
  await tapUntil(page, circle, exact('Menu'));
  await link.waitFor({ timeout: 20000 });
  findings.linkUnlinked = await linkDrawing();
  await shot('tiles-menu-unlinked');
  await tapUntil(page, link, exact('Add'));
  await tapUntil(page, exact('Add'), exact('Browse'));
  await typeInto(page, page.locator('input:visible').last(), 'mine.conf', { enter: false });
  const done = page.getByRole('button', { name: 'Done', exact: true }).last();
  await tap(page, done);
  // The prompt goes; the profile applied, an alert (titled "Done") says so.
  await exact('Browse').waitFor({ state: 'hidden', timeout: 30000 });
  await done.waitFor({ timeout: 30000 });
  await still(page);
  await tapUntil(page, done, done, { state: 'hidden', wait: 20000 });
  for (const deadline = Date.now() + 20000; Date.now() < deadline; await page.waitForTimeout(300)) {
    findings.linkLinked = await linkDrawing();
    if (/img\//.test(findings.linkLinked)) break;
  }
  await still(page);
  await shot('tiles-menu-linked');
  const entry = page.getByText('mine.conf').last();
  await tapUntil(page, link, entry);
  // The history entry's row: the smallest element holding its text and a picture.
  findings.historyDrawing = await page.evaluate(() => {
    const rows = [...document.querySelectorAll('#screen *')]
      .filter((e) => e.innerText?.includes('mine.conf') && e.querySelector('img, svg'))
      .sort((a, b) => a.innerText.length - b.innerText.length);
    const row = rows[0];
    if (!row) return '';
    const img = row.querySelector('img');
    return img ? img.getAttribute('src') : row.querySelector('svg')?.dataset.symbol || '';
  });
  await shot('tiles-menu-history');
  await page.keyboard.press('Escape');
  await page.waitForTimeout(500);
  await page.keyboard.press('Escape');
  await exact('Menu').waitFor({ state: 'hidden', timeout: 30000 });
  step('link button shows the profile');

  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(address);
  await exact('Stopped').waitFor({ timeout: 60000 });
  await still(page);
  findings.desktopTiles = await tileBoxes();
  await shot('tiles-desktop');
  await revealInStrip(page, tile('Log'));
  await tapUntil(page, tile('Log'), logView);
  await logView.getByText('written after the panel opened', { exact: false }).first().waitFor({ timeout: 20000 });
  await shot('tiles-log-desktop');
  step('desktop width');
} catch (e) {
  findings.error = String(e && e.stack ? e.stack : e);
  findings.page = await pageState(page);
  await page.screenshot({ path: `${shots}/tiles-failure.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
