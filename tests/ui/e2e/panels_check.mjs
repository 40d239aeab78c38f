// Drives pellumo's page in Debian's chromium through the activity panel: the engine
// switched on, the Activity tile chosen, 20 requests made inside the engine's namespace
// (each to a name of its own), each looked for in the panel's list as it arrives, then
// the newest row tapped (once the list stands still) for its request detail, the traffic
// and speed sheets from the panel's tool bar, the interfaces sheet from the menu's
// settings, and the same at a desktop width. Between the two, the dashboard settings from
// the menu: the Log panel dragged by its row's handle to the top of the order and saved,
// after which the strip begins with the Log tile.
// Usage: node panels_check.mjs <node_modules> <page address> <screenshot folder> <curl prefix>
//   <curl prefix>: the command that runs curl in the engine's namespace; the URL is appended.
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import {
  openPage, pageState, pressUntil, revealInStrip, screenshots, scrollUntilShown, settled, still, tapUntil,
} from './browser.mjs';

const [modules, address, shots, curl] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [], shownAfterMs: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const shot = screenshots(page, shots);
  const rows = page.locator('[data-cls="PLMRequestListViewCell"]');
  const row = (host) => rows.filter({ hasText: `${host}:8080` }).first();
  const reveal = (tile) => revealInStrip(page, tile);
  // The interfaces sheet from the menu's settings: each interface under its name in
  // capitals, with its addresses; its texts. The menu stays open.
  const showInterfaces = async (name) => {
    const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
    await tapUntil(page, circle, exact('Menu'));
    await scrollUntilShown(page, exact('Settings'));
    // The settings' rows are made as they scroll in: the sheet is known by its first rows.
    await tapUntil(page, exact('Settings'), exact('Outbound interface'));
    await scrollUntilShown(page, exact('Interfaces'));
    // A list sheet: the one that lists the loopback address.
    const interfaces = page.locator('[data-cls="PLMTableViewContainerView"]').filter({ hasText: '127.0.0.1' }).first();
    await tapUntil(page, exact('Interfaces'), interfaces);
    await interfaces.getByText('LO', { exact: true }).first().waitFor({ timeout: 20000 });
    await settled(page);
    const texts = (await interfaces.innerText()).split('\n').filter((l) => l.trim()).slice(0, 40);
    await shot(name);
    await page.keyboard.press('Escape');
    await interfaces.waitFor({ state: 'detached', timeout: 20000 });
    await page.keyboard.press('Escape');
    await exact('Interfaces').waitFor({ state: 'hidden', timeout: 20000 });
    return texts;
  };

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.getByRole('switch', { name: 'Traffic engine' });
  // The main screen can take long to come under load (as in the filters check).
  await tapUntil(page, exact('Continue'), toggle, { wait: 45000 });
  await exact('Stopped').waitFor({ timeout: 20000 });
  // The switch is reached with the keyboard, as a tap may land while the screen settles.
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.dataset?.cls || null)) === 'PLMUISwitch') break;
  }
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  step('engine running');

  // The Activity tile of the panel strip shows the activity panel below it; the strip is
  // swiped until the tile is whole on screen.
  const tile = page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: 'Activity' }).first();
  await reveal(tile);
  await tapUntil(page, tile, page.locator('[data-cls="PLMRequestContentView"]').first());
  step('activity panel shown');

  // Twenty requests, each to a name of its own; each row is looked for as it comes.
  for (let i = 1; i <= 20; i++) {
    const host = `r${i}.page.test`;
    const started = Date.now();
    execSync(`${curl} http://${host}:8080/`, { stdio: 'ignore', timeout: 30000 });
    await row(host).waitFor({ timeout: 20000 });
    findings.shownAfterMs.push(Date.now() - started);
  }
  step('requests listed');
  // Newest first: the last request leads the list.
  // The rows as they stand on screen, top first (cells are reused in any order).
  const rowTexts = () => rows.evaluateAll((all) => all
    .filter((r) => r.getBoundingClientRect().height > 0)
    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
    .slice(0, 3).map((r) => r.innerText.replace(/\s+/g, ' ')));
  // A row comes as its request starts; its bytes follow once the statistics have it.
  for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
    findings.rowTexts = await rowTexts();
    if (/\d\s?[KMG]?B\b/.test(findings.rowTexts[0] || '')) break;
    await page.waitForTimeout(200);
  }
  findings.firstRow = findings.rowTexts[0] || '';
  await shot('panels-activity');

  // The newest row opens its request detail, tapped once the list stands still.
  const detail = page.locator('[data-cls="PLMRequestDetailViewController"], [data-cls="PLMRequestDetailView"]').first();
  await tapUntil(page, row('r20.page.test'), detail);
  await detail.getByText('r20.page.test').first().waitFor({ timeout: 20000 });
  await still(page);
  findings.detailTexts = await detail.innerText().then((t) => t.split('\n').filter((l) => l.trim()).slice(0, 40));
  await shot('panels-request-detail');
  step('request detail shown');
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached', timeout: 20000 });
  step('request detail closed');

  // The traffic sheet from the panel's tool bar shows the direct line with the bytes the
  // requests carried; its own tool bar switches to the speed sheet, whose running time
  // counts from the engine's start.
  const sheet = page.locator('[data-cls="PLMTrafficContentView"]').first();
  const sheetText = () => sheet.innerText().then((t) => t.replace(/[ \t]+/g, ' ')).catch(() => '');
  const sheetShows = async (what, test) => {
    for (const deadline = Date.now() + 30000; !test(await sheetText());) {
      if (Date.now() > deadline) throw new Error(`the ${what} sheet shows ${JSON.stringify(await sheetText())}`);
      await page.waitForTimeout(200);
    }
    return (await sheetText()).split('\n').filter((l) => l.trim());
  };
  const bytes = /[1-9][0-9.]*\s?[KMG]?B\b/;
  await tapUntil(page, page.locator('[data-cls="PLMToolBar"] [aria-label="traffic"]').first(), sheet);
  findings.trafficTexts = await sheetShows('traffic', (t) => /direct/i.test(t) && bytes.test(t));
  await settled(page);
  await shot('panels-traffic');
  step('traffic sheet shown');
  const speedItem = sheet.locator('[aria-label="speedometer"]').first();
  await tapUntil(page, speedItem, sheet.getByText(/\d\d:\d\d:\d\d/).first(), { onItsWay: async () => false });
  findings.speedTexts = await sheetShows('speed', (t) => /direct/i.test(t) && /\d\d:\d\d:\d\d/.test(t));
  await settled(page);
  await shot('panels-speed');
  step('speed sheet shown');
  await page.keyboard.press('Escape');
  await sheet.waitFor({ state: 'detached', timeout: 20000 });

  findings.interfaceTexts = await showInterfaces('panels-interfaces');
  step('interfaces sheet shown');

  // The dashboard settings from the same menu. A row is found by its handle and its
  // name; the drag is made again until the order shows it (a touch can land while the
  // sheet still slides in).
  await scrollUntilShown(page, exact('Tool bar'));
  await tapUntil(page, exact('Tool bar'), exact('Order'));
  const handles = page.locator('[data-cls="PLMUITableViewReorderControl"]');
  const orderRow = (name) => handles.locator('xpath=..').filter({ hasText: new RegExp(`^\\s*${name}\\s*$`) }).first();
  const shownOrder = () => handles.locator('xpath=..').evaluateAll((all) => all
    .filter((r) => r.getBoundingClientRect().height > 0)
    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
    .map((r) => r.innerText.trim()));
  await orderRow('Log').waitFor({ timeout: 20000 });
  for (let attempt = 1; (await shownOrder())[0] !== 'Log'; attempt++) {
    if (attempt > 3) throw new Error(`the Log row was not moved: ${JSON.stringify(await shownOrder())}`);
    const from = await orderRow('Log').locator('[data-cls="PLMUITableViewReorderControl"]').boundingBox();
    const to = await orderRow('Server').boundingBox();
    const x = from.x + from.width / 2;
    await page.mouse.move(x, from.y + from.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 12; k++) {
      await page.mouse.move(x, from.y + from.height / 2 + ((to.y + to.height / 2 - from.y - from.height / 2) * k) / 12);
    }
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('#screen')?.dataset.touching !== '1', null,
      { timeout: 10000, polling: 100 }).catch(() => {});
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline && (await shownOrder())[0] !== 'Log') await page.waitForTimeout(250);
  }
  findings.panelOrder = await shownOrder();
  await shot('panels-order');
  // Saved from the keyboard (the title bar's check mark, named Save); pressed
  // again while the sheet stays.
  const save = page.getByRole('button', { name: 'Save', exact: true }).last();
  await pressUntil(page, save, exact('Order'), { state: 'hidden', wait: 20000 });
  await page.keyboard.press('Escape');
  await exact('Menu').waitFor({ state: 'hidden', timeout: 30000 });
  // The strip's tiles from left to right, once swiped to its start (it stays where the
  // Activity tile was shown, and tiles out of sight are not on the page).
  const tiles = page.locator('[data-cls="PLMDataPanelCollectionViewCell"]');
  // Off-page tiles cannot be found: the Server tile, partly shown at the left, first.
  await revealInStrip(page, tiles.filter({ hasText: 'Server' }).first());
  await revealInStrip(page, tiles.filter({ hasText: 'Log' }).first());
  const stripOrder = () => tiles.evaluateAll((all) => all
    .filter((t) => t.getBoundingClientRect().height > 0)
    .sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left)
    .map((t) => t.innerText.replace(/\s+/g, ' ').trim()));
  const stripDeadline = Date.now() + 30000;
  while (Date.now() < stripDeadline && !((await stripOrder())[0] || '').startsWith('Log')) await page.waitForTimeout(300);
  findings.stripOrder = await stripOrder();
  if (!(findings.stripOrder[0] || '').startsWith('Log')) throw new Error(`the strip does not begin with Log`);
  step('panel order stored');

  // A desktop width: the same panel, and a row's detail again.
  // The page opened again at the new width lays the main screen out for it.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(address);
  await exact('Running').waitFor({ timeout: 60000 });
  await still(page);
  await reveal(tile);
  await tapUntil(page, tile, row('r19.page.test'), { onItsWay: async () => false });
  await shot('panels-activity-wide');
  await tapUntil(page, row('r19.page.test'), detail);
  await detail.getByText('r19.page.test').first().waitFor({ timeout: 20000 });
  // Escape is not taken while the detail still comes in (as at the phone's width).
  await still(page);
  await shot('panels-request-detail-wide');
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached', timeout: 20000 });
  // The traffic and speed sheets at this width too; the next check starts from the main screen.
  await tapUntil(page, page.locator('[data-cls="PLMToolBar"] [aria-label="traffic"]').first(), sheet);
  await sheetShows('traffic', (t) => /direct/i.test(t) && bytes.test(t));
  await settled(page);
  await shot('panels-traffic-wide');
  await tapUntil(page, speedItem, sheet.getByText(/\d\d:\d\d:\d\d/).first(), { onItsWay: async () => false });
  await settled(page);
  await shot('panels-speed-wide');
  await page.keyboard.press('Escape');
  await sheet.waitFor({ state: 'detached', timeout: 20000 });
  // The interfaces sheet at this width: a card over the settings' card.
  findings.interfaceTextsWide = await showInterfaces('panels-interfaces-wide');
  await page.keyboard.press('Escape');
  await exact('Menu').waitFor({ state: 'hidden', timeout: 30000 });
  step('desktop width');
} catch (e) {
  findings.error = String(e && e.stack ? e.stack : e);
  findings.page = await pageState(page);
  findings.labels = await page.evaluate(() => [...document.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))).catch(() => []);
  await page.screenshot({ path: `${shots}/panels-failure.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
