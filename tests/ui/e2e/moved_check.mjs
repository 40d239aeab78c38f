// An open tab whose application moved: the application is stopped, another program takes
// its port and answers every request with a page of its own, and the application starts
// again elsewhere. The tab says the address changed and stops asking the old one.
// Usage: node moved_check.mjs <node_modules> <page address> <screenshot folder> <move command>
// Prints one JSON object of findings (asks: the tab's requests to the old address after
// it said so); exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { openPage, screenshots } from './browser.mjs';

const [modules, address, shots, move] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page, origin } = await openPage(modules, address, findings.outside);
const shot = screenshots(page, shots);
let said = null;
findings.asksAfter = [];
page.on('request', (r) => {
  if (said !== null && r.url().startsWith(origin)) findings.asksAfter.push(r.url());
});
page.on('websocket', (ws) => {
  if (said !== null) findings.asksAfter.push(ws.url());
});
try {
  await page.goto(address);
  await page.locator('[data-cls="PLMUIWindow"]').waitFor({ timeout: 30000 });
  step('page shown');
  execSync(move, { stdio: 'ignore', timeout: 60000 });
  await page.locator('#stale').waitFor({ state: 'visible', timeout: 30000 });
  said = Date.now();
  findings.staleText = await page.locator('#stale').textContent();
  await shot('app-address-taken');
  step('tab says the address changed');
  // Three of its one-second rounds.
  await page.waitForTimeout(3500);
  step('waited');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/app-moved-failure.png` }).catch(() => {});
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
