// Two windows on one pellumo: a phone-sized page and a desktop-sized one. The newer
// owns the screen and the application lays out at its size; the older says the page
// moved and takes it back with its button. Then the application is restarted with a new
// token on the same port: the open tab says that a new address must be opened.
// Usage: node owner_check.mjs <node_modules> <page address> <screenshot folder> <restart command>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { openPage, screenshots } from './browser.mjs';

const [modules, address, shots, restart] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page: phone } = await openPage(modules, address, findings.outside);
const phoneShot = screenshots(phone, shots);
try {
  const desktopContext = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'light' });
  // The width the application lays its window out at, as this page draws it.
  const laidOut = (page, width) =>
    page.waitForFunction((w) => {
      const win = document.querySelector('[data-cls="PLMUIWindow"]');
      return win && Math.round(parseFloat(win.style.width)) === w;
    }, width, { timeout: 30000, polling: 100 });
  const moved = (page) => page.locator('#moved');

  await phone.goto(address);
  await laidOut(phone, 390);
  step('phone page owns the screen');

  const desktop = await desktopContext.newPage();
  const desktopShot = screenshots(desktop, shots);
  await desktop.goto(address);
  await laidOut(desktop, 1280);
  await moved(phone).waitFor({ state: 'visible', timeout: 20000 });
  findings.movedText = await phone.locator('#moved-text').textContent();
  findings.desktopShowsMoved = await moved(desktop).isVisible();
  await phoneShot('app-moved-phone');
  await desktopShot('app-owner-desktop');
  step('desktop page took the screen');

  await phone.getByRole('button', { name: 'Show it here' }).click();
  await laidOut(phone, 390);
  await moved(phone).waitFor({ state: 'hidden', timeout: 20000 });
  await moved(desktop).waitFor({ state: 'visible', timeout: 20000 });
  await phoneShot('app-owner-phone');
  step('phone page took it back');

  await desktop.close();
  execSync(restart, { stdio: 'ignore', timeout: 60000 });
  await phone.locator('#stale').waitFor({ state: 'visible', timeout: 60000 });
  findings.staleText = await phone.locator('#stale').textContent();
  await phoneShot('app-stale-address');
  step('old tab says the address changed');
} catch (e) {
  findings.error = String(e);
  await phone.screenshot({ path: `${shots}/app-owner-failure.png` }).catch(() => {});
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
