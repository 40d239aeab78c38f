// Drives pellumo's page in Debian's chromium through the activity panel: the engine
// switched on, the Activity tile chosen, 20 requests made inside the engine's namespace
// (each to a name of its own), each looked for in the panel's list as it arrives, then
// the newest row tapped (once the list stands still) for its request detail, and the
// same at a desktop width.
// Usage: node panels_check.mjs <node_modules> <page address> <screenshot folder> <curl prefix>
//   <curl prefix>: the command that runs curl in the engine's namespace; the URL is appended.
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { openPage, pageState, revealInStrip, tapUntil } from './browser.mjs';

const [modules, address, shots, curl] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [], shownAfterMs: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const shot = (name) => page.screenshot({ path: `${shots}/${name}.png`, timeout: 90000 });
  const rows = page.locator('[data-cls="PLMRequestListViewCell"]');
  const row = (host) => rows.filter({ hasText: `${host}:8080` }).first();
  const reveal = (tile) => revealInStrip(page, tile);

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.getByRole('switch', { name: 'Traffic engine' });
  await tapUntil(page, exact('Continue'), toggle);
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
  findings.rowTexts = await rows.evaluateAll((all) => all
    .filter((r) => r.getBoundingClientRect().height > 0)
    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
    .slice(0, 3).map((r) => r.innerText.replace(/\s+/g, ' ')));
  findings.firstRow = findings.rowTexts[0] || '';
  await page.waitForTimeout(600);
  await shot('panels-activity');

  // The newest row opens its request detail, tapped once the list stands still.
  const detail = page.locator('[data-cls="PLMRequestDetailViewController"], [data-cls="PLMRequestDetailView"]').first();
  await tapUntil(page, row('r20.page.test'), detail);
  await detail.getByText('r20.page.test').first().waitFor({ timeout: 20000 });
  await page.waitForTimeout(800);
  findings.detailTexts = await detail.innerText().then((t) => t.split('\n').filter((l) => l.trim()).slice(0, 40));
  await shot('panels-request-detail');
  step('request detail shown');
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached', timeout: 20000 });
  step('request detail closed');

  // A desktop width: the same panel, and a row's detail again.
  // The page opened again at the new width lays the main screen out for it.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(address);
  await exact('Running').waitFor({ timeout: 60000 });
  await page.waitForTimeout(1500);
  await reveal(tile);
  await tapUntil(page, tile, row('r19.page.test'), { onItsWay: async () => false });
  await page.waitForTimeout(800);
  await shot('panels-activity-wide');
  await tapUntil(page, row('r19.page.test'), detail);
  await detail.getByText('r19.page.test').first().waitFor({ timeout: 20000 });
  await page.waitForTimeout(800);
  await shot('panels-request-detail-wide');
  // The next check starts from the main screen.
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached', timeout: 20000 });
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
