// A pellumo started again while the engine it started still runs: its page shows the
// engine running and the switch on; a broken edit of the configuration file (the break
// command writes one) shows its reason; the switch turned off stops that engine.
// Usage: node restart_check.mjs <node_modules> <page address> <screenshot folder> <break command>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { openPage, pageState, screenshots, still, tapUntil } from './browser.mjs';

const [modules, address, shots, breakIt] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
const shot = screenshots(page, shots);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  // The tunnel switch of the switch panel; the shown panel may hold switches of its own.
  const toggle = page.locator('[data-cls="PLMSwitchPanel"] [data-cls="PLMUISwitch"]').first();
  await page.goto(address);
  // A home that never passed the welcome shows it first.
  await Promise.race([exact('Continue').waitFor({ timeout: 30000 }), toggle.waitFor({ timeout: 30000 })]);
  if (await exact('Continue').isVisible()) await tapUntil(page, exact('Continue'), toggle);
  await toggle.waitFor({ timeout: 20000 });
  const cameFrom = Date.now();
  await exact('Running').waitFor({ timeout: 20000 });
  findings.switchChecked = await toggle.getAttribute('aria-checked');
  await shot('app-main-found-running');
  step('found running');

  execSync(breakIt, { timeout: 10000 });
  const reason = page.getByText(/line \d+, /).first();
  await reason.waitFor({ timeout: 20000 });
  findings.refusalShown = (await reason.textContent()).trim();
  await shot('app-edit-refused');
  // Tapped once the alert stands still, and again while Done stays: the application can
  // end the alert's coming after the page has, and ignores a tap until then.
  await still(page);
  const gone = { waitFor: ({ timeout }) => reason.waitFor({ state: 'detached', timeout }) };
  await tapUntil(page, exact('Done'), gone, { wait: 10000 });
  step('refusal shown');

  // The switch takes touches a few seconds after the screen came.
  await page.waitForTimeout(Math.max(0, 3500 - (Date.now() - cameFrom)));
  const box = await toggle.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await exact('Stopped').waitFor({ timeout: 60000 });
  findings.switchCheckedAfter = await toggle.getAttribute('aria-checked');
  step('switched off');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/app-restart-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
