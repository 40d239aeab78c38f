// An open tab whose application stops and starts again at the same address (its port
// and token kept): the tab asks the program on its port for a proof of the token, finds
// its own application and shows the screen again.
// Usage: node return_check.mjs <node_modules> <page address> <screenshot folder> <restart command>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { openPage, screenshots } from './browser.mjs';

const [modules, address, shots, restart] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [], proofs: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
const shot = screenshots(page, shots);
page.on('request', (r) => {
  if (r.url().includes('/page-proof')) findings.proofs.push(r.url());
});
try {
  await page.goto(address);
  await page.locator('[data-cls="PLMUIWindow"]').waitFor({ timeout: 30000 });
  step('page shown');
  execSync(restart, { stdio: 'ignore', timeout: 60000 });
  step('started again');
  // Back: the socket open again and a new snapshot drawn.
  await page.waitForFunction(() => !document.body.classList.contains('offline'), null, { timeout: 30000 });
  await page.locator('[data-cls="PLMUIWindow"]').waitFor({ timeout: 30000 });
  findings.stale = await page.evaluate(() => document.body.classList.contains('stale'));
  await shot('app-returned');
  step('tab shows the screen again');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/app-returned-failure.png` }).catch(() => {});
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
