// Drives pellumo's page in Debian's chromium through the bars a new user meets and notes
// what each of their buttons draws: the settings' title bar, the task list's, the events
// screen's with its kind pill, the log files' and a log's viewer, the log panel's round
// button and the server editor's. Each button is a symbol of the page's icon set (by its
// name; "?" when the set lacks it), a bundled artwork, a text, or nothing. A screenshot
// of each is kept.
// Usage: node icons_check.mjs <node_modules> <page address> <screenshot folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { escapeUntilGone, openPage, pageState, revealInStrip, screenshots, scrollUntilShown, still, tap, tapUntil } from './browser.mjs';

const [modules, address, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [], bars: {} };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = screenshots(page, shots);
  const tile = (name) => page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: name }).first();
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  // What each shown button of the elements `selector` finds draws (the last such element
  // when `last`: the topmost sheet's bar).
  const drawn = (selector, last = true) => page.evaluate(({ selector, last }) => {
    const shown = (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
      el.getBoundingClientRect().width > 0;
    const bars = [...document.querySelectorAll(selector)].filter(shown);
    const scopes = last ? bars.slice(-1) : bars;
    const buttons = scopes.flatMap((bar) => (bar.matches('[role="button"]') ? [bar] : [...bar.querySelectorAll('[role="button"]')]))
      .filter(shown);
    const what = (el) => {
      const symbol = [...el.querySelectorAll('svg.sym')].find(shown);
      if (symbol) return `symbol:${symbol.dataset.symbol}`;
      const picture = [...el.querySelectorAll('img.img')].find(shown);
      if (picture) return picture.complete && picture.naturalWidth > 0 ? `artwork:${picture.src.split('/').pop()}` : 'broken';
      const masked = [...el.querySelectorAll('div.img')].find((d) => shown(d) && getComputedStyle(d).maskImage !== 'none');
      if (masked) return 'artwork';
      const text = el.innerText.trim();
      return text ? `text:${text}` : 'none';
    };
    return buttons.map((b) => ({ name: b.getAttribute('aria-label') || b.innerText.trim(), drawn: what(b) }));
  }, { selector, last });
  const titleBar = '[data-cls="PLMTitleBar"]';
  const closeTop = (gone) => escapeUntilGone(page, gone);

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const engine = page.getByRole('switch', { name: 'Traffic engine' });
  await tapUntil(page, exact('Continue'), engine, { wait: 45000 });
  await exact('Stopped').waitFor({ timeout: 20000 });
  // The engine on, so that its log files and events are there to be listed.
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'Traffic engine') break;
  }
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  await still(page);
  // The tool bar's task button (its picture is a clock).
  const tasksButton = page.locator('[data-cls="PLMToolBar"] [aria-label="task"]:visible').first();

  // The settings: their title bar's back and language buttons.
  await tapUntil(page, circle, exact('Menu'));
  await scrollUntilShown(page, exact('Settings'));
  await tapUntil(page, exact('Settings'), labelled('translate'));
  await still(page);
  findings.bars.settings = await drawn(titleBar);
  await shot('icons-settings');
  await closeTop(labelled('translate'));
  await closeTop(exact('Menu'));
  step('settings');

  // The task list's bar: back, gallery, persistent data, the switch of all tasks, add.
  await tapUntil(page, tasksButton, labelled('Add a task'));
  await still(page);
  findings.bars.tasks = await drawn(titleBar);
  await shot('icons-tasks');
  await closeTop(labelled('Add a task'));
  step('tasks');

  // The events screen, the tool bar button's alternate: its bar and its kind pill.
  const box = await tasksButton.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await exact('Events').waitFor({ timeout: 20000 });
  await page.mouse.up();
  await still(page);
  // The kind pill's buttons are named by their pictures; the rewrite kind's is the one
  // no other bar shows.
  const pill = '[data-cls="PLMToolBar"]:has([aria-label="arrow triangle swap"])';
  await tapUntil(page, exact('Events'), page.locator(`${pill}:visible`).last(), { onItsWay: async () => false });
  await still(page);
  findings.bars.events = await drawn(titleBar);
  findings.bars.eventKinds = await drawn(pill);
  await shot('icons-events');
  await closeTop(page.locator(`${pill}:visible`).last());
  step('events');

  // The server editor: its scan and link buttons. The panel without servers offers it
  // as a button named by its picture.
  const addServer = page.getByRole('button', { name: 'Add server', exact: true }).first();
  await tapUntil(page, addServer, labelled('Scan a QR code'));
  await still(page);
  findings.bars.serverEditor = await drawn(titleBar);
  await shot('icons-server-editor');
  // Its close button, as a person leaves a form.
  await tapUntil(page, labelled('Close'), addServer);
  await still(page);
  step('server editor');

  // The log panel's round button (to the end of the log), then the log files from the
  // panel's long press, and a log's viewer with its share button.
  await revealInStrip(page, tile('Log'));
  await tapUntil(page, tile('Log'), page.locator('[data-cls="PLMDelayScrollTextView"]').first());
  await still(page);
  findings.bars.logPanel = await drawn('[data-cls="PLMDelayScrollTextView"] ~ [data-cls="PLMVisualEffectButton"]', false);
  await shot('icons-log-panel');
  const logTile = tile('Log');
  const at = await logTile.boundingBox();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(1200);
  await page.mouse.up();
  const logFile = page.locator('[data-cls="PLMRightDetailCell"]:visible').first();
  await logFile.waitFor({ timeout: 30000 });
  await still(page);
  findings.bars.logFiles = await drawn(titleBar);
  await shot('icons-log-files');
  await tap(page, logFile);
  await page.waitForTimeout(1500);
  await still(page);
  findings.bars.logViewer = await drawn(titleBar);
  // The log opens at its first line, below its title bar's buttons.
  findings.logViewerClear = await page.evaluate(() => {
    const shown = (el) => el.getBoundingClientRect().width > 0;
    const viewer = [...document.querySelectorAll('[data-cls="PLMTextDisplayView"]')].filter(shown).pop();
    const bar = [...viewer.querySelectorAll('[data-cls="PLMTitleBar"]')].filter(shown).pop();
    const buttons = [...bar.querySelectorAll('[role="button"]')].filter(shown);
    const text = viewer.querySelector('pre');
    return {
      barBottom: Math.round(Math.max(...buttons.map((b) => b.getBoundingClientRect().bottom))),
      textTop: Math.round(text.getBoundingClientRect().top),
    };
  });
  await shot('icons-log-viewer');
  await closeTop(labelled('Share'));
  await closeTop(logFile);
  step('logs');

} catch (e) {
  findings.error = String(e && e.stack ? e.stack : e);
  findings.page = await pageState(page);
  await page.screenshot({ path: `${shots}/icons-failure.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
