// Drives pellumo's page in Debian's chromium through the application's first screens:
// the welcome, "Continue", the main screen, the circle button's long-press menu (closed
// by a tap outside, then by Escape), a long press on the servers panel
// (its remote resource list opens), the tunnel switch reached with Tab and turned on
// with Enter, the page's CPU while the engine runs and nothing flows, a curl run whose
// traffic the activity panel must report, the switch off, and the dark appearance.
// Usage: node main_check.mjs <node_modules> <page address> <screenshot folder> <curl command>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { browserCpuSeconds, idleReading, openPage, pageState, revealInStrip, screenshots, still, tapUntil } from './browser.mjs';

const [modules, address, shots, curl] = process.argv.slice(2);

mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

// What the same browser costs showing a blank page at each width, before the
// application's page is opened: the reading the idle page is set against.
async function blankCpuPercent(width, height) {
  const blank = await openPage(modules, 'about:blank', []);
  try {
    await blank.page.setViewportSize({ width, height });
    await blank.page.goto('about:blank');
    await blank.page.waitForTimeout(3000);
    const before = browserCpuSeconds();
    const from = Date.now();
    await blank.page.waitForTimeout(10000);
    return ((browserCpuSeconds().total - before.total) / ((Date.now() - from) / 1000)) * 100;
  } finally {
    await blank.browser.close();
  }
}
findings.blank = [];
for (const [width, height] of [[390, 844], [1280, 800]])
  findings.blank.push({ width, cpuPercent: await blankCpuPercent(width, height) });

const { browser, page } = await openPage(modules, address, findings.outside);
const shot = screenshots(page, shots);
let framesReceived = 0;
page.on('websocket', (ws) => ws.on('framereceived', () => framesReceived++));
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const click = async (locator) => {
    const box = await locator.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  };

  // Where the state title stands and how many of the bottom bar's buttons show an image.
  const look = () => page.evaluate(() => {
    const title = [...document.querySelectorAll('.t')].find((e) => /^(Stopped|Running)$/.test(e.textContent.trim()));
    const bar = document.querySelector('[data-cls="PLMToolBar"]');
    const images = bar ? [...bar.querySelectorAll('[data-cls="PLMUIButton"] [data-cls="PLMUIImageView"]')].filter((v) => {
      const r = v.getBoundingClientRect();
      return getComputedStyle(v).display !== 'none' && r.width > 0 && v.querySelector('img, svg, .sym, span:not(:empty)');
    }).length : 0;
    return { titleTop: title ? title.getBoundingClientRect().top : -1, toolbarImages: images };
  });

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  await shot('app-welcome');
  step('welcome shown');

  // The tunnel switch of the switch panel; the shown panel may hold switches of its own.
  const toggle = page.locator('[data-cls="PLMSwitchPanel"] [data-cls="PLMUISwitch"]').first();
  // On a loaded machine the welcome can still be sliding in when "Continue" is first tapped.
  await tapUntil(page, exact('Continue'), toggle);
  await toggle.waitFor({ timeout: 20000 });
  await exact('Stopped').waitFor({ timeout: 20000 });
  // The main screen has come to rest before its circle button is measured and pressed.
  await still(page);
  await shot('app-main');
  findings.mainLook = await look();
  step('main screen shown');

  // A long press on the circle button opens its menu: the sheet with the outbound mode
  // and the three quick switches, each caption on its own two lines.
  const circleButtons = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]');
  const circle = await circleButtons.first().boundingBox();
  await page.mouse.move(circle.x + circle.width / 2, circle.y + circle.height / 2);
  await page.mouse.down();
  await exact('Outbound mode').waitFor({ timeout: 20000 });
  await page.mouse.up();
  // The sheet has settled and the round buttons have flown out to their places.
  await page.waitForFunction(() => {
    const sheet = [...document.querySelectorAll('.r')].find((e) => e.textContent.startsWith('Outbound mode'));
    const still = (e) => ['none', 'matrix(1, 0, 0, 1, 0, 0)'].includes(getComputedStyle(e).transform);
    const round = [...document.querySelectorAll('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]')];
    const panel = sheet?.closest('[data-cls="PLMUIView"]');
    return panel && getComputedStyle(panel).opacity === '1' && still(panel) && round.length >= 3 &&
      round.every((b) => still(b.parentElement.closest('[data-cls]')));
  }, null, { timeout: 20000, polling: 50 });
  // The captions' two lines are laid out once the sheet's text is measured, which under
  // load can come a frame after the sheet stands still: their fit is waited for, and a
  // caption still cut after that is reported.
  const captionsFit = await page.waitForFunction(() => {
    const captions = [...document.querySelectorAll('.r')].filter((e) => /^(MitM|Rewrite|Debug)\n/.test(e.textContent));
    return captions.length === 3 && captions.every((e) => e.scrollHeight <= e.clientHeight + 1);
  }, null, { timeout: 5000, polling: 100 }).then(() => true, () => false);
  findings.menu = await page.evaluate((captionsFit) => {
    const captions = [...document.querySelectorAll('.r')].filter((e) => /^(MitM|Rewrite|Debug)\n/.test(e.textContent));
    const switchBackgrounds = [...document.querySelectorAll('img')].filter((i) => /quick-(\w+-)?switch(-button)?(-selected)?-bk\.svg$/.test(i.src)).length;
    const modeImages = [...document.querySelectorAll('[data-cls="PLMVisualEffectButton"] img')]
      .filter((i) => /traffic-mode-/.test(i.src) && i.getBoundingClientRect().width > 0).length;
    return {
      captions: captions.length,
      captionsFit,
      switchBackgrounds,
      modeImages,
    };
  }, captionsFit);
  await shot('app-menu');
  step('menu shown');
  // A tap on the dimmed screen outside the sheet closes it; the switch is reachable
  // again once the round buttons have gone. The application ignores touches until its
  // sheet has dropped in, which can end after the page's own move: waited for.
  await still(page);
  await page.mouse.click(60, 600);
  await exact('Outbound mode').waitFor({ state: 'detached', timeout: 20000 });
  await page.waitForFunction(
    () => document.querySelectorAll('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').length === 1,
    null, { timeout: 20000, polling: 50 });
  step('menu closed');
  // Escape closes it too, as the tap outside does.
  await page.mouse.move(circle.x + circle.width / 2, circle.y + circle.height / 2);
  await page.mouse.down();
  await exact('Outbound mode').waitFor({ timeout: 20000 });
  await page.mouse.up();
  await still(page);
  await page.keyboard.press('Escape');
  await exact('Outbound mode').waitFor({ state: 'detached', timeout: 20000 });
  await page.waitForFunction(
    () => document.querySelectorAll('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').length === 1,
    null, { timeout: 20000, polling: 50 });
  step('menu closed by Escape');

  // A long press on the first panel (the servers) opens its remote resource list;
  // Escape closes it.
  const boxes = [];
  for (const cell of await page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').all()) boxes.push(await cell.boundingBox());
  const panelBox = boxes.filter((b) => b && b.x >= 0).sort((p, q) => p.x - q.x)[0];
  const addResource = page.getByRole('button', { name: 'Add a resource', exact: true }).last();
  await page.mouse.move(panelBox.x + panelBox.width / 2, panelBox.y + panelBox.height / 2);
  await page.mouse.down();
  await addResource.waitFor({ timeout: 20000 });
  await page.mouse.up();
  await shot('app-panel-resources');
  // Escape is not taken while the list still slides in.
  await still(page);
  await page.keyboard.press('Escape');
  await addResource.waitFor({ state: 'hidden', timeout: 20000 });
  await still(page);
  step('panel list shown');

  // Every Tab stop of the main screen has a name and can be seen: Tab goes round them
  // all (once round, or sixty presses), each one's name and whether it shows kept.
  findings.tabStops = [];
  for (let i = 0, first = null; i < 60; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      return { id: el.dataset?.id, cls: el.dataset?.cls, name: (el.getAttribute('aria-label') || el.innerText || '').trim(),
        shown: el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) };
    });
    if (!stop) continue;
    if (stop.id === first) break;
    first ??= stop.id;
    findings.tabStops.push(stop);
  }

  // The keyboard reaches the switch by its name and Enter turns it on.
  findings.switchName = await toggle.getAttribute('aria-label');
  let focused = null;
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    focused = await page.evaluate(() => {
      const el = document.activeElement;
      return el?.closest('[data-cls="PLMSwitchPanel"]') ? el.dataset?.cls || null : null;
    });
    if (focused === 'PLMUISwitch') break;
  }
  findings.tabReachedSwitch = focused === 'PLMUISwitch';
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  const runningFrom = Date.now();
  findings.switchChecked = await toggle.getAttribute('aria-checked');
  await shot('app-main-running');
  findings.runningLook = await look();
  step('engine running');

  // Running with nothing flowing, the page rests: its processes' CPU over ten seconds,
  // once the statistics have brought the turn to its slowest and the browser has
  // settled: the application has sent nothing for two seconds (at most eight seconds
  // are waited). Measured at a phone's width and a desktop's, with motion as a reader's
  // browser has it by default (the check otherwise asks for less): only the circle's
  // slow turn may run meanwhile.
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  // A width past the idiom's builds the screens again, never under the start logo.
  await page.evaluate(() => {
    window.plmLogos = 0;
    const logo = '[data-cls="PLMLaunchLogoView"]';
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes) if (n.nodeType === 1 && (n.matches(logo) || n.querySelector(logo))) window.plmLogos++;
    }).observe(document.body, { childList: true, subtree: true });
  });
  findings.idle = [];
  for (const [width, height] of [[390, 844], [1280, 800]]) {
    if (page.viewportSize().width !== width) {
      await page.setViewportSize({ width, height });
      await exact('Running').waitFor({ timeout: 60000 });
    }
    findings.idle.push({ width, ...(await idleReading(page, () => framesReceived)) });
  }
  // A page that is not seen (another tab, a minimised window) turns nothing.
  findings.hiddenAnimations = await page.evaluate(async () => {
    const running = () => document.getAnimations().filter((a) => a.playState === 'running').length +
      document.querySelectorAll('[data-turning]').length;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    const hidden = running();
    delete document.hidden;
    document.dispatchEvent(new Event('visibilitychange'));
    return { hidden, shownAgain: running() };
  });
  await page.setViewportSize({ width: 390, height: 844 });
  await exact('Running').waitFor({ timeout: 60000 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await still(page);
  findings.logosAfterLaunch = await page.evaluate(() => window.plmLogos);
  step('idle measured');

  // The activity panel lists the curl run with the bytes it received (3 MiB).
  const activity = page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: 'Activity' }).first();
  await revealInStrip(page, activity);
  await tapUntil(page, activity, page.locator('[data-cls="PLMRequestContentView"]').first());
  findings.downloaded = execSync(curl, { encoding: 'utf8', timeout: 60000 }).trim();
  const done = Date.now();
  await page.waitForFunction(() => [...document.querySelectorAll('[data-cls="PLMRequestListViewCell"]')].some((r) => {
    if (!r.getClientRects().length || !r.textContent.includes(':8080')) return false;
    const m = /(\d+(?:\.\d+)?)\s*M/.exec(r.textContent);
    return m && Number(m[1]) >= 3;
  }), null, { timeout: 30000, polling: 50 });
  findings.trafficShownAfterMs = Date.now() - done;
  await shot('app-main-traffic');
  step('traffic shown');

  // The switch takes touches again a few seconds after a start (long since, by now).
  await page.waitForTimeout(Math.max(0, 3500 - (Date.now() - runningFrom)));
  await still(page);
  await click(toggle);
  await exact('Stopped').waitFor({ timeout: 60000 });
  await shot('app-main-stopped');
  step('engine stopped');

  await page.emulateMedia({ colorScheme: 'dark' });
  await shot('app-main-dark');
  step('dark main screen');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/app-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
